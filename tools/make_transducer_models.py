#!/usr/bin/python3
"""Writes small transducer model directories for tests and benchmarks.

The models have the input and output names, element types and ranks of the real transducer
(preprocessor "nemo128.onnx", "encoder-model", "decoder_joint-model", "vocab.txt"), with fixed
weights that make greedy decoding emit a known token sequence for a known input:

* The input is read in encoder frames of 1280 samples (0.08 s), each made of eight 160-sample
  feature frames. In an encoder frame, feature frame 0 holds the token id c, frame 1 the number
  of emissions n, frame 2 an optional second id d that ties with c (0 for none); each feature is
  the maximum of its 160 samples, so constant blocks carry exact small integers. The id 99
  stands for "the token after the last one emitted" (token 0 before any), which shows what the
  decoder sends as its target; the id 98 stands for "the token whose id is the number of
  emissions so far", which shows which states the decoder sent.
* The encoder's output channels are [frame number (1-based), c, n, d, zeros...].
* The decoder-joint model emits c while its states say fewer than n tokens were emitted at this
  frame, else blank. The first state remembers the frame number of the last emission, the
  second how many tokens were emitted at it and, in its next element, how many steps the states
  have been through; the states only move on when the caller adopts them after an emission. The duration scores after the vocabulary are higher than any token
  score, so a decoder that read them would go wrong.

Usage: make_transducer_models.py OUT_DIR [--size small|real]
  small: 8 encoder features, states [2, batch, 4], the test vocabulary (tests).
  real:  1024 encoder features, states [2, batch, 640], 8193 tokens and prediction and joint
         layers of the real model's sizes (benchmarks).
"""

import argparse
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
ECHO = 99
STEPS = 98
DURATIONS = 5

TEST_VOCAB = [
    "\u2581hel", "lo", "\u2581wor", "ld", ".", "\u2581we", "\u2581met", "\u2581U.S.",
    "\u2581staff", "\u2581today", "!", "\u2581don", "'t",
]


class Graph:
    """A small builder: nodes with generated output names and constants as initializers."""

    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, dtype=np.float32, hint="c"):
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, hint=None, outputs=None, **attrs):
        outs = outputs or [self.name(hint or op_type.lower())]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0] if len(outs) == 1 else outs

    def model(self, inputs, outputs, doc):
        graph = helper.make_graph(self.nodes, "g", inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        model.doc_string = doc
        onnx.checker.check_model(model)
        return model


def preprocessor():
    g = Graph()
    n = g.op("Gather", [g.op("Shape", ["waveforms"]), g.const(1, np.int64)], axis=0)
    frames = g.op("Div", [n, g.const(160, np.int64)])
    usable = g.op("Mul", [frames, g.const(160, np.int64)])
    cut = g.op("Slice", ["waveforms", g.const([0], np.int64),
                         g.op("Unsqueeze", [usable, g.const([0], np.int64)]),
                         g.const([1], np.int64)])
    shape = g.op("Concat", [g.const([1], np.int64),
                            g.op("Unsqueeze", [frames, g.const([0], np.int64)]),
                            g.const([160], np.int64)], axis=0)
    peaks = g.op("ReduceMax", [g.op("Reshape", [cut, shape])], axes=[2], keepdims=0)  # [1, Tf]
    spread = np.zeros((1, 128, 1), np.float32)
    spread[0, 0, 0] = 1.0
    g.op("Mul", [g.op("Unsqueeze", [peaks, g.const([1], np.int64)]), g.const(spread)],
         outputs=["features"])
    g.op("Unsqueeze", [frames, g.const([0], np.int64)], outputs=["features_lens"])
    return g.model(
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, [1, "samples"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 128, "frames"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, [1])],
        "preprocessor")


def encoder(dim, fault=None):
    g = Graph()
    tf = g.op("Gather", [g.op("Shape", ["audio_signal"]), g.const(2, np.int64)], axis=0)
    t = g.op("Div", [tf, g.const(8, np.int64)])
    t1 = g.op("Unsqueeze", [t, g.const([0], np.int64)])
    usable = g.op("Mul", [t1, g.const(8, np.int64)])
    first = g.op("Slice", ["audio_signal", g.const([0, 0], np.int64),
                           g.op("Concat", [g.const([1], np.int64), usable], axis=0),
                           g.const([1, 2], np.int64)])  # [1, 1, T*8]
    grouped = g.op("Reshape", [first, g.op("Concat", [g.const([1], np.int64), t1,
                                                       g.const([8], np.int64)], axis=0)])
    codes = g.op("Transpose", [g.op("Slice", [grouped, g.const([0], np.int64),
                                              g.const([3], np.int64), g.const([2], np.int64)])],
                 perm=[0, 2, 1])  # [1, 3, T]: c, n, d
    number = g.op("Cast", [g.op("Range", [g.const(1, np.int64),
                                          g.op("Add", [t, g.const(1, np.int64)]),
                                          g.const(1, np.int64)])], to=TensorProto.FLOAT)
    number = g.op("Unsqueeze", [number, g.const([0, 1], np.int64)])  # [1, 1, T]
    zeros = g.op("Expand", [g.const(np.zeros((1, 1, 1), np.float32)),
                            g.op("Concat", [g.const([1, dim - 4], np.int64), t1], axis=0)])
    outputs = g.op("Concat", [number, codes, zeros], axis=1)  # [1, D, T]
    lengths = g.op("Div", ["length", g.const(8, np.int64)])
    out_shape = [1, dim, "frames"]
    if fault == "encoder_rank":
        outputs = g.op("Reshape", [outputs, g.const([dim, -1], np.int64)])
        out_shape = [dim, "frames"]
    elif fault == "long_lengths":
        lengths = g.op("Add", [lengths, g.const(5, np.int64)])
    elif fault == "empty_batch":
        outputs = g.op("Slice", [outputs, g.const([0], np.int64), g.const([0], np.int64),
                                 g.const([0], np.int64)])
        out_shape = [0, dim, "frames"]
    g.op("Identity", [outputs], outputs=["outputs"])
    g.op("Identity", [lengths], outputs=["encoded_lengths"])
    return g.model(
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 128, "frames"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, out_shape),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])],
        "encoder")


def decoder_joint(dim, hidden, vocab_size, blank, real_layers, fault=None, doc="decoder_joint"):
    g = Graph()
    rng = np.random.default_rng(7)
    depth = vocab_size + DURATIONS
    e = g.op("Reshape", ["encoder_outputs", g.const([dim], np.int64)])

    def pick(vector, i):
        return g.op("Gather", [vector, g.const(i, np.int64)], axis=0)

    f, c, n, d = (pick(e, i) for i in range(4))
    # The code ECHO asks for the token after the last one emitted (token 0 before any).
    last = g.op("Cast", [g.op("Reshape", ["targets", g.const([], np.int64)])], to=TensorProto.FLOAT)
    after_last = g.op("Where", [g.op("Equal", [last, g.const(float(blank))]), g.const(0.0),
                                g.op("Add", [last, g.const(1.0)])])
    c = g.op("Where", [g.op("Equal", [c, g.const(float(ECHO))]), after_last, c])
    s1 = g.op("Reshape", ["input_states_1", g.const([-1], np.int64)])
    s2 = g.op("Reshape", ["input_states_2", g.const([-1], np.int64)])
    # The code STEPS asks for the token whose id is the step count the states carry.
    steps = pick(s2, 1)
    c = g.op("Where", [g.op("Equal", [c, g.const(float(STEPS))]), steps, c])
    here = g.op("Where", [g.op("Equal", [pick(s1, 0), f]), pick(s2, 0), g.const(0.0)])
    emit = g.op("Less", [here, n])
    def as_index(value):  # OneHot wants indices of rank 1 or more
        return g.op("Unsqueeze", [g.op("Cast", [value], to=TensorProto.INT64),
                                  g.const([0], np.int64)])

    index = as_index(g.op("Where", [emit, c, g.const(float(blank))]))
    out_of_range = float(3 * depth)
    tie = g.op("Where", [g.op("And", [emit, g.op("Greater", [d, g.const(0.0)])]), d,
                         g.const(out_of_range)])
    tie = as_index(tie)
    onehot_values = g.const([0.0, 1.0])
    depth_c = g.const(depth, np.int64)
    scores = g.op("Add", [g.op("OneHot", [index, depth_c, onehot_values], axis=-1),
                          g.op("OneHot", [tie, depth_c, onehot_values], axis=-1)])
    scores = g.op("Max", [scores, g.const([0.0] * vocab_size + [5.0] * DURATIONS)])
    shape = [2, 1, hidden]
    new1 = g.op("ScatterND", ["input_states_1", g.const([[0, 0, 0]], np.int64),
                              g.op("Unsqueeze", [f, g.const([0], np.int64)])])
    count = g.op("Add", [here, g.const(1.0)])
    new2 = g.op("ScatterND", ["input_states_2", g.const([[0, 0, 0], [0, 0, 1]], np.int64),
                              g.op("Concat", [g.op("Unsqueeze", [count, g.const([0], np.int64)]),
                                              g.op("Unsqueeze", [g.op("Add", [steps, g.const(1.0)]),
                                                                 g.const([0], np.int64)])],
                                   axis=0)])
    if real_layers:
        # The prediction network (two recurrent layers) and the joint network at the real sizes;
        # their output nudges the scores by less than 1e-3, so decoding stays as above.
        def weight(rows, cols):
            return g.const(rng.standard_normal((rows, cols), np.float32) / np.sqrt(rows))

        emb = g.op("Gather", [weight(vocab_size, hidden),
                              g.op("Reshape", ["targets", g.const([1], np.int64)])], axis=0)
        rows1 = g.op("Reshape", ["input_states_1", g.const([2, hidden], np.int64)])
        layers = []
        x = emb
        for layer in range(2):
            prev = g.op("Gather", [rows1, g.const([layer], np.int64)], axis=0)
            gates = g.op("MatMul", [g.op("Concat", [x, prev], axis=1), weight(2 * hidden, 4 * hidden)])
            x = g.op("Tanh", [g.op("Slice", [gates, g.const([0], np.int64),
                                            g.const([hidden], np.int64), g.const([1], np.int64)])])
            layers.append(x)
        joint = g.op("Relu", [g.op("Add", [
            g.op("MatMul", [g.op("Reshape", [e, g.const([1, dim], np.int64)]), weight(dim, hidden)]),
            g.op("MatMul", [x, weight(hidden, hidden)])])])
        logits = g.op("Reshape", [g.op("MatMul", [joint, weight(hidden, depth)]),
                                  g.const([depth], np.int64)])
        scores = g.op("Add", [scores, g.op("Mul", [g.op("Tanh", [logits]), g.const(1e-4)])])
        recurrent = g.op("Reshape", [g.op("Concat", layers, axis=0), g.const(shape, np.int64)])
        keep = np.ones(shape, np.float32)
        keep[0, 0, 0] = 0.0
        new1 = g.op("Add", [g.op("Mul", [recurrent, g.const(keep)]),
                            g.op("Mul", [new1, g.const(1.0 - keep)])])
    out_scores = [1, 1, 1, depth]
    if fault == "empty_scores":
        scores = g.op("Slice", [g.op("Reshape", [scores, g.const([1, depth], np.int64)]),
                                g.const([0], np.int64), g.const([0], np.int64),
                                g.const([0], np.int64)])
        out_scores = [0, depth]
    g.op("Reshape", [scores, g.const([-1, 1, 1, depth], np.int64)] if fault != "empty_scores"
         else [scores, g.const([0, depth], np.int64)], outputs=["outputs"])
    state_out = ["s", 1, hidden]
    if fault == "state_rank":
        new1 = g.op("Reshape", [new1, g.const([2, hidden], np.int64)])
        state_out = [2, hidden]
    g.op("Identity", [new1], outputs=["output_states_1"])
    g.op("Identity", [new2], outputs=["output_states_2"])
    state_in = [2, "batch", hidden]
    state1_in = [2, hidden * 1] if fault == "state_decl" else state_in
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, dim, 1]),
        helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, state1_in),
        helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, state_in),
    ]
    if fault == "state_decl":
        # The first state declared without its batch axis; the graph never reads it this way.
        for node in g.nodes:
            node.input[:] = ["state1_full" if i == "input_states_1" else i for i in node.input]
        g.nodes.insert(0, helper.make_node("Reshape", ["input_states_1",
                                                       g.const(shape, np.int64)], ["state1_full"]))
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, out_scores),
        helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, state_out),
        helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, 1, hidden]),
    ]
    return g.model(inputs, outputs, doc)


def write_vocab(path, tokens, with_blank=True):
    with open(path, "w", encoding="utf-8") as out:
        for i, token in enumerate(tokens):
            out.write(f"{token} {i}\n")
        if with_blank:
            out.write(f"<blk> {len(tokens)}\n")


def write_dir(path, files):
    os.makedirs(path, exist_ok=True)
    for name, model in files.items():
        if isinstance(model, str):
            shutil.copyfile(model, os.path.join(path, name))
        else:
            onnx.save(model, os.path.join(path, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", choices=["small", "real"], default="small")
    args = parser.parse_args()
    if args.size == "small":
        dim, hidden, tokens = 8, 4, TEST_VOCAB
    else:
        dim, hidden = 1024, 640
        tokens = [f"\u2581w{i}" if i % 3 == 0 else f"t{i}" for i in range(8192)]
    vocab_size = len(tokens) + 1
    blank = len(tokens)
    real = args.size == "real"
    pre = preprocessor()
    enc = encoder(dim)
    dec = decoder_joint(dim, hidden, vocab_size, blank, real, doc="decoder_joint int8")
    out = args.out
    int8 = os.path.join(out, "int8")
    write_dir(int8, {"nemo128.onnx": pre, "encoder-model.int8.onnx": enc,
                     "decoder_joint-model.int8.onnx": dec})
    write_vocab(os.path.join(int8, "vocab.txt"), tokens)
    if real:
        return 0
    plain = os.path.join(out, "plain")
    write_dir(plain, {"nemo128.onnx": pre, "encoder-model.onnx": enc,
                      "decoder_joint-model.onnx": decoder_joint(dim, hidden, vocab_size, blank,
                                                                False, doc="decoder_joint")})
    write_vocab(os.path.join(plain, "vocab.txt"), tokens)
    broken = {
        "encoder_rank": {"encoder-model.onnx": encoder(dim, "encoder_rank")},
        "long_lengths": {"encoder-model.onnx": encoder(dim, "long_lengths")},
        "empty_batch": {"encoder-model.onnx": encoder(dim, "empty_batch")},
        "state_rank": {"decoder_joint-model.onnx":
                       decoder_joint(dim, hidden, vocab_size, blank, False, "state_rank")},
        "state_decl": {"decoder_joint-model.onnx":
                       decoder_joint(dim, hidden, vocab_size, blank, False, "state_decl")},
        "empty_scores": {"decoder_joint-model.onnx":
                         decoder_joint(dim, hidden, vocab_size, blank, False, "empty_scores")},
    }
    for case, files in broken.items():
        path = os.path.join(out, "broken", case)
        base = {"nemo128.onnx": pre, "encoder-model.onnx": enc,
                "decoder_joint-model.onnx": os.path.join(plain, "decoder_joint-model.onnx")}
        base.update(files)
        write_dir(path, base)
        write_vocab(os.path.join(path, "vocab.txt"), tokens)
    no_blank = os.path.join(out, "broken", "no_blank")
    write_dir(no_blank, {"nemo128.onnx": pre, "encoder-model.onnx": enc,
                         "decoder_joint-model.onnx": os.path.join(plain, "decoder_joint-model.onnx")})
    write_vocab(os.path.join(no_blank, "vocab.txt"), tokens, with_blank=False)
    with open(os.path.join(out, "stamp"), "w") as stamp:
        stamp.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
