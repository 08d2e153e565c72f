#!/usr/bin/python3
"""Writes a Whisper model file in the ggml layout whisper.cpp loads, with fixed random weights.

The file holds, in order: the magic "ggml" (0x67676d6c), eleven int32 hyper-parameters, the mel
filters (n_mel, n_fft, then n_mel x n_fft float32), the vocabulary (count, then each token as a
uint32 length and its bytes) and the tensors (n_dims, name length, type, the dimensions in ggml
order, the name, the data). The model is multilingual (51865 tokens) and decodes nonsense: it
exists so that loading and transcription run for real.

Usage: make_whisper_model.py OUTPUT [--size test|small]
"""

import argparse
import os
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
N_VOCAB = 51865  # multilingual: 99 languages
N_TEXT_TOKENS = 50257  # ordinary tokens; the special ones get names from the loader
N_MELS = 80
N_FFT_BINS = 201  # whisper.cpp transforms 400-sample frames

SIZES = {
    # A few megabytes: quick to load and to decode in tests.
    "test": dict(n_audio_ctx=1500, n_state=64, n_head=2, n_audio_layer=1, n_text_ctx=64,
                 n_text_layer=1, ftype=1),
    # The shape of the "small" model (about 244M weights), half precision.
    "small": dict(n_audio_ctx=1500, n_state=768, n_head=12, n_audio_layer=12, n_text_ctx=448,
                  n_text_layer=12, ftype=1),
}


def mel_filters(sample_rate=16000, n_fft=400, n_mels=N_MELS):
    """Triangular filters on the mel scale, area-normalised."""
    bins = np.fft.rfftfreq(n_fft, 1.0 / sample_rate)
    mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)
    hz = lambda m: 700.0 * (10 ** (m / 2595.0) - 1.0)
    points = hz(np.linspace(mel(0.0), mel(sample_rate / 2), n_mels + 2))
    filters = np.zeros((n_mels, len(bins)), dtype=np.float32)
    for j in range(n_mels):
        left, centre, right = points[j], points[j + 1], points[j + 2]
        rise = (bins - left) / (centre - left)
        fall = (right - bins) / (right - centre)
        filters[j] = np.maximum(0.0, np.minimum(rise, fall)) * 2.0 / (right - left)
    return filters


def token_text(i):
    """Printable ASCII first and " " at 220, as the real vocabulary has them (whisper.cpp looks
    up " " and some punctuation by text); made-up syllable words elsewhere."""
    if i < 94:
        return bytes([33 + i])
    if i == 220:
        return b" "
    syllables = ["ba", "ko", "mi", "ru", "te", "sa", "lo", "ne", "vi", "du"]
    word = syllables[i % 10] + syllables[(i // 10) % 10] + syllables[(i // 100) % 10]
    return (word if i % 7 == 0 else " " + word).encode("ascii")


class Writer:
    def __init__(self, out, rng, ftype):
        self.out = out
        self.rng = rng
        self.wtype = np.float32 if ftype == 0 else np.float16

    def tensor(self, name, ne, kind="weight", dtype=None):
        """`ne` in ggml order (fastest first); kind: weight, bias, ones, embedding."""
        dtype = dtype or np.float32
        shape = tuple(reversed(ne))
        if kind == "ones":
            data = np.ones(shape, dtype=np.float32)
        elif kind == "bias":
            data = np.zeros(shape, dtype=np.float32)
        else:
            scale = 0.02 if kind == "weight" else 0.1
            data = (self.rng.standard_normal(shape, dtype=np.float32) * scale)
        data = data.astype(dtype)
        ttype = 0 if dtype == np.float32 else 1
        encoded = name.encode("ascii")
        self.out.write(struct.pack("<iii", len(ne), len(encoded), ttype))
        self.out.write(struct.pack("<" + "i" * len(ne), *ne))
        self.out.write(encoded)
        self.out.write(np.ascontiguousarray(data).tobytes())

    def matrix(self, name, ne):
        self.tensor(name, ne, "weight", self.wtype)


def write_attention(w, prefix, n):
    w.matrix(prefix + ".query.weight", [n, n])
    w.tensor(prefix + ".query.bias", [n], "bias")
    w.matrix(prefix + ".key.weight", [n, n])
    w.matrix(prefix + ".value.weight", [n, n])
    w.tensor(prefix + ".value.bias", [n], "bias")
    w.matrix(prefix + ".out.weight", [n, n])
    w.tensor(prefix + ".out.bias", [n], "bias")


def write_norm(w, prefix, n):
    w.tensor(prefix + ".weight", [n], "ones")
    w.tensor(prefix + ".bias", [n], "bias")


def write_mlp(w, prefix, n):
    write_norm(w, prefix + "_ln", n)
    w.matrix(prefix + ".0.weight", [n, 4 * n])
    w.tensor(prefix + ".0.bias", [4 * n], "bias")
    w.matrix(prefix + ".2.weight", [4 * n, n])
    w.tensor(prefix + ".2.bias", [n], "bias")


def write_block(w, block, n):
    """The tensors that encoder and decoder blocks share: the MLP and self-attention."""
    write_mlp(w, block + ".mlp", n)
    write_norm(w, block + ".attn_ln", n)
    write_attention(w, block + ".attn", n)


def write_model(path, size):
    p = SIZES[size]
    n = p["n_state"]
    rng = np.random.default_rng(20240611)
    conv_type = np.float32 if p["ftype"] == 0 else np.float16
    tmp = path + ".part"
    with open(tmp, "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, p["n_audio_ctx"], n, p["n_head"],
                              p["n_audio_layer"], p["n_text_ctx"], n, p["n_head"],
                              p["n_text_layer"], N_MELS, p["ftype"]))
        out.write(struct.pack("<ii", N_MELS, N_FFT_BINS))
        out.write(mel_filters().tobytes())
        out.write(struct.pack("<i", N_TEXT_TOKENS))
        for i in range(N_TEXT_TOKENS):
            text = token_text(i)
            out.write(struct.pack("<I", len(text)))
            out.write(text)

        w = Writer(out, rng, p["ftype"])
        w.tensor("encoder.positional_embedding", [n, p["n_audio_ctx"]], "embedding")
        w.tensor("encoder.conv1.weight", [3, N_MELS, n], "weight", conv_type)
        w.tensor("encoder.conv1.bias", [1, n], "bias")
        w.tensor("encoder.conv2.weight", [3, n, n], "weight", conv_type)
        w.tensor("encoder.conv2.bias", [1, n], "bias")
        write_norm(w, "encoder.ln_post", n)
        for i in range(p["n_audio_layer"]):
            write_block(w, f"encoder.blocks.{i}", n)

        w.tensor("decoder.positional_embedding", [n, p["n_text_ctx"]], "embedding")
        w.tensor("decoder.token_embedding.weight", [n, N_VOCAB], "embedding", w.wtype)
        write_norm(w, "decoder.ln", n)
        for i in range(p["n_text_layer"]):
            block = f"decoder.blocks.{i}"
            write_block(w, block, n)
            write_norm(w, block + ".cross_attn_ln", n)
            write_attention(w, block + ".cross_attn", n)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--size", choices=sorted(SIZES), default="test")
    args = parser.parse_args()
    write_model(args.output, args.size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
