#!/usr/bin/python3
"""Writes the speaker-segmentation and speaker-embedding models for tests and benchmarks.

Real voice models cannot be fetched here, so these two have the real ones' forms and outputs
set by design, which lets the tests assert what the diarization makes of them exactly:

* A designed voice v (tests/support/designed_voices.h makes them) is a tone at FREQUENCIES[v],
  amplitude-modulated like syllables: a(t) = 0.3 * exp(-DEPTH * (1 - cos(2 pi 4 t)) / 2), over
  a steady white-noise floor of amplitude NOISE. Silence is zeros.
* Segmentation: [1, 1, 160000] f32 -> [1, 592, 7] f32. A Conv1D of kernel and stride 270 with
  Hann-windowed sine and cosine kernels at each voice's frequency gives, per 270-sample frame,
  the energy E_v near that frequency. Class 0 (nobody) scores SILENCE, class v + 1 (local
  speaker v alone) scores E_v, the overlap classes 4..6 score -1. So local speaker v is active
  exactly where voice v is loud, and silence marks nobody.
* Embedding: [1, T, 80] f32 -> [1, 256] f32. The features come mean-normalised per band, which
  removes a steady tone; what survives is the modulation: a band the tone rules swings by
  2 * DEPTH in log energy with the syllables, a band only the noise reaches varies far less.
  The model takes each band's mean square over T (its variance), averages it over the bands
  around each voice's frequency (s_v), and gives relu(min over w != v of (s_v - s_w)) times a
  fixed unit vector U_v, summed over v: for voice v that is a positive multiple of U_v alone.
  The U_v are rows 1..3 of the 256 x 256 Hadamard matrix over 16, so they are exactly unit
  length and exactly orthogonal. Too few frames (T = 1) give all zeros.

Odd segmentation models for the diarizer's handling of unexpected outputs, each in a models
folder of its own under "odd/" beside a copy of the embedding model:
* long-output: 600 frames, all of class 1 (local speaker 0), longer than the window holds.
* extra-classes: 9 classes; class 7 scores 2 E_1, so voice 1's frames go to a class outside the
  table; class 8 scores -1.
* no-batch: the output's first axis is empty, [0, 592, 7].
* no-frames: no frames, [1, 0, 7].

With --size bench, only the pair is written, and each model also carries a side computation of
about a real network's cost (two dense layers of BENCH_HIDDEN units over the frames, whose mean
is added times zero), so that a benchmark beside bare runtime calls measures the pipeline's own
work against model time of a realistic order rather than against next to nothing.

Usage: make_speaker_models.py OUT_DIR [--size test|bench]
"""

import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_transducer_models import Graph  # noqa: E402  (the same small graph builder)

RATE = 16000
WINDOW = 160000
FRAME = 270
FRAMES = 592
CLASSES = 7
BANDS = 80
DIM = 256
# Kept equal to tests/support/designed_voices.cpp.
FREQUENCIES = [400.0, 1500.0, 4000.0]
DEPTH = 3.0
NOISE = 0.003
SILENCE = 0.05
BENCH_HIDDEN = 512
SEGMENTATION = "pyannote-segmentation-3"
EMBEDDING = "wespeaker-resnet34"


def finish(g, inputs, value, name, shape, doc):
    g.op("Identity", [value], outputs=[name])
    return g.model(inputs, [helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)], doc)


def mel(hz):
    return 1127.0 * np.log(1.0 + hz / 700.0)


def band_of(hz):
    """The mel band (0-based) whose centre is nearest `hz`, for 80 bands over 20..8000 Hz."""
    lo, hi = mel(20.0), mel(RATE / 2)
    centres = lo + (np.arange(BANDS) + 1) * (hi - lo) / (BANDS + 1)
    return int(np.argmin(np.abs(centres - mel(hz))))


def voice_energies(g, waveform):
    """[1, 1, N] -> [1, voices, frames]: per frame, the energy near each voice's frequency."""
    n = np.arange(FRAME)
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * (n + 0.5) / FRAME)
    kernels = []
    for f in FREQUENCIES:
        phase = 2 * np.pi * f * n / RATE
        kernels += [hann * np.sin(phase), hann * np.cos(phase)]
    weight = g.const(np.stack(kernels)[:, None, :])  # [2 x voices, 1, 270]
    conv = g.op("Conv", [waveform, weight], kernel_shape=[FRAME], strides=[FRAME])
    squared = g.op("Mul", [conv, conv])
    voices = len(FREQUENCIES)
    pairs = g.op("Reshape", [squared, g.const([1, voices, 2, -1], np.int64)])
    return g.op("ReduceSum", [pairs, g.const([2], np.int64)], keepdims=0)


def class_scores(g, energies, extra=None):
    """[1, 3, F] energies -> [1, F, 7 (+ extra)] class scores."""
    per_frame = g.op("Transpose", [energies], perm=[0, 2, 1])  # [1, F, 3]
    zero = g.op("ReduceSum", [g.op("Mul", [per_frame, g.const(0.0)]), g.const([2], np.int64)],
                keepdims=1)  # [1, F, 1] of zeros
    silence = g.op("Add", [zero, g.const(SILENCE)])
    overlap = g.op("Add", [zero, g.const([-1.0, -1.0, -1.0])])
    parts = [silence, per_frame, overlap]
    if extra == "extra-classes":
        voice1 = g.op("Slice", [per_frame, g.const([1], np.int64), g.const([2], np.int64),
                                g.const([2], np.int64)])
        parts += [g.op("Mul", [voice1, g.const(2.0)]), g.op("Add", [zero, g.const([-1.0])])]
    return g.op("Concat", parts, axis=2)


def side_cost(g, rows, width, hint):
    """Zero, after two dense layers over `rows` ([1, n, width]): model time without effect."""
    rng = np.random.default_rng(width)
    w1 = rng.standard_normal((width, BENCH_HIDDEN)) / np.sqrt(width)
    w2 = rng.standard_normal((BENCH_HIDDEN, BENCH_HIDDEN)) / np.sqrt(BENCH_HIDDEN)
    hidden = g.op("Relu", [g.op("MatMul", [rows, g.const(w1, hint=hint)])])
    hidden = g.op("Relu", [g.op("MatMul", [hidden, g.const(w2, hint=hint)])])
    return g.op("Mul", [g.op("ReduceMean", [hidden], keepdims=1), g.const(0.0)])


def segmentation(variant=None, bench=False):
    g = Graph()
    waveform = helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [1, 1, WINDOW])
    classes = CLASSES + (2 if variant == "extra-classes" else 0)
    if variant == "long-output":
        frames = 600
        base = np.full((1, frames, CLASSES), -1.0, np.float32)
        base[:, :, 1] = 1.0
        # Tied to the input so the runtime keeps it: + 0 * (sum of the samples).
        total = g.op("ReduceSum", ["waveform"], keepdims=1)
        scores = g.op("Add", [g.const(base), g.op("Mul", [total, g.const(0.0)])])
        return finish(g, [waveform], scores, "scores", [1, frames, classes], SEGMENTATION)
    scores = class_scores(g, voice_energies(g, "waveform"), variant)
    shape = [1, FRAMES, classes]
    if bench:
        whole = g.op("Slice", ["waveform", g.const([0], np.int64),
                               g.const([FRAMES * FRAME], np.int64), g.const([2], np.int64)])
        frames = g.op("Reshape", [whole, g.const([1, FRAMES, FRAME], np.int64)])
        scores = g.op("Add", [scores, side_cost(g, frames, FRAME, "seg_w")])
    if variant == "no-batch":
        scores = g.op("Slice", [scores, g.const([1], np.int64), g.const([1], np.int64),
                                g.const([0], np.int64)])
        shape = [0, FRAMES, classes]
    elif variant == "no-frames":
        scores = g.op("Slice", [scores, g.const([0], np.int64), g.const([0], np.int64),
                                g.const([1], np.int64)])
        shape = [1, 0, classes]
    return finish(g, [waveform], scores, "scores", shape, SEGMENTATION)


def hadamard(n):
    h = np.array([[1.0]])
    while h.shape[0] < n:
        h = np.block([[h, h], [h, -h]])
    return h


def embedding(bench=False):
    g = Graph()
    features = helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, "T", BANDS])
    squares = g.op("Mul", ["features", "features"])
    variance = g.op("ReduceMean", [squares], axes=[1], keepdims=0)  # [1, 80]
    voices = len(FREQUENCIES)
    regions = np.zeros((BANDS, voices), np.float32)
    for v, f in enumerate(FREQUENCIES):
        centre = band_of(f)
        for b in range(centre - 1, centre + 2):
            regions[b, v] = 1.0 / 3.0
    region = g.op("MatMul", [variance, g.const(regions)])  # [1, voices]
    # Columns (v, w) for w != v: s_v - s_w.
    contrast = np.zeros((voices, voices * (voices - 1)), np.float32)
    column = 0
    for v in range(voices):
        for w in range(voices):
            if w == v:
                continue
            contrast[v, column], contrast[w, column] = 1.0, -1.0
            column += 1
    differences = g.op("MatMul", [region, g.const(contrast)])
    grouped = g.op("Reshape", [differences, g.const([1, voices, voices - 1], np.int64)])
    margin = g.op("Relu", [g.op("ReduceMin", [grouped], axes=[2], keepdims=0)])  # [1, voices]
    units = (hadamard(DIM)[1:voices + 1] / 16.0).astype(np.float32)
    vector = g.op("MatMul", [margin, g.const(units)])  # [1, 256]
    if bench:
        vector = g.op("Add", [vector, g.op("Reshape", [side_cost(g, "features", BANDS, "emb_w"),
                                                       g.const([1, 1], np.int64)])])
    return finish(g, [features], vector, "embedding", [1, DIM], EMBEDDING)


def write_pair(folder, segmentation_model, embedding_model):
    for name, model in ((SEGMENTATION, segmentation_model), (EMBEDDING, embedding_model)):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        onnx.save(model, os.path.join(folder, name, "model.onnx"))


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and (args[1] != "--size" or
                                                      args[2] not in ("test", "bench"))):
        sys.exit(__doc__)
    out = args[0]
    shutil.rmtree(out, ignore_errors=True)
    if len(args) == 3 and args[2] == "bench":
        write_pair(out, segmentation(bench=True), embedding(bench=True))
        with open(os.path.join(out, "stamp"), "w") as stamp:
            stamp.write("ok\n")
        return
    embedder = embedding()
    write_pair(out, segmentation(), embedder)
    for variant in ("long-output", "extra-classes", "no-batch", "no-frames"):
        write_pair(os.path.join(out, "odd", variant), segmentation(variant), embedder)
    with open(os.path.join(out, "stamp"), "w") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()
