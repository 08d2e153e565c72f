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

Usage: make_speaker_models.py OUT_DIR
"""

import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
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
SEGMENTATION = "pyannote-segmentation-3"
EMBEDDING = "wespeaker-resnet34"


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, dtype=np.float32, hint="c"):
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, hint=None, **attrs):
        out = self.name(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def model(self, inputs, output, output_name, output_shape, doc):
        self.nodes.append(helper.make_node("Identity", [output], [output_name]))
        graph = helper.make_graph(self.nodes, doc, inputs, [
            helper.make_tensor_value_info(output_name, TensorProto.FLOAT, output_shape)],
            self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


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


def segmentation(variant=None):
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
        return g.model([waveform], scores, "scores", [1, frames, classes], SEGMENTATION)
    scores = class_scores(g, voice_energies(g, "waveform"), variant)
    shape = [1, FRAMES, classes]
    if variant == "no-batch":
        scores = g.op("Slice", [scores, g.const([1], np.int64), g.const([1], np.int64),
                                g.const([0], np.int64)])
        shape = [0, FRAMES, classes]
    elif variant == "no-frames":
        scores = g.op("Slice", [scores, g.const([0], np.int64), g.const([0], np.int64),
                                g.const([1], np.int64)])
        shape = [1, 0, classes]
    return g.model([waveform], scores, "scores", shape, SEGMENTATION)


def hadamard(n):
    h = np.array([[1.0]])
    while h.shape[0] < n:
        h = np.block([[h, h], [h, -h]])
    return h


def embedding():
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
    return g.model([features], vector, "embedding", [1, DIM], EMBEDDING)


def write_pair(folder, segmentation_model, embedding_model):
    for name, model in ((SEGMENTATION, segmentation_model), (EMBEDDING, embedding_model)):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        onnx.save(model, os.path.join(folder, name, "model.onnx"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    embedder = embedding()
    write_pair(out, segmentation(), embedder)
    for variant in ("long-output", "extra-classes", "no-batch", "no-frames"):
        write_pair(os.path.join(out, "odd", variant), segmentation(variant), embedder)
    with open(os.path.join(out, "stamp"), "w") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()
