#!/usr/bin/python3
"""Writes the "embed-small" text-embedding model (model.onnx + vocab.txt) for tests and benchmarks.

No real text-embedding model can be fetched here, so this one has a real one's form (three int64
inputs "input_ids", "attention_mask", "token_type_ids" of shape [texts, L], and a first output
"last_hidden_state" of f32 [texts, L, DIM]) and vectors set by a table, so that tests can say
exactly which passage ranks above which:

* Every vocabulary entry has a designed row of DIM floats. The output at position 0 of a text is
  the sum of the rows of the text's tokens where the attention mask is 1 (padding adds nothing);
  the other positions hold each token's own row, masked. The embedder then scales position 0 to
  unit length, so a text's vector is the direction of the sum of its words' rows.
* The special tokens sit at BERT's ids: [PAD] 0, [UNK] 100, [CLS] 101, [SEP] 102, [MASK] 103
  (lines 1..99 are "[unusedN]"); their rows are zero, so an unknown word changes nothing and a
  text of unknown words only has a zero vector.
* Topic words have a one-hot row along their topic's axis (TOPICS below); a few words mix two
  topics with the exact 3-4-5 weights 0.6 and 0.8 (MIXED); the words in FILLERS, the punctuation
  and the continuations "##s", "##ed", "##ing" and "##es" have zero rows, so "budgets" is
  "budget" + "##s" and points along money, and "the budget." points along money too.

The axes (DIM = 8):
  0 money     budget cost revenue price invoice spend
  1 hiring    hiring interview candidate recruit
  2 launch    launch release ship deadline roadmap
  3 bugs      bug crash error outage fix
  4 travel    flight hotel trip travel
  5 food      lunch dinner pizza coffee
  6 weather   rain sunny weather snow
  7 customer  customer client contract sales
Mixed: salary = 0.6 money + 0.8 hiring; pricing = 0.8 money + 0.6 customer;
       hotfix = 0.6 launch + 0.8 bugs.

Beside the "embed-small" folder the script writes "rows.tsv": one line per vocabulary entry,
"token<TAB>v0 v1 ... v7", in vocabulary order, so C++ tests can compute the expected vector of
any text (tokenize it, sum the rows, scale to unit length). "alt/embed-small" is a second model
with the same vocabulary whose rows are those rolled by one axis (axis k moves to k + 1, the
last to 0), for tests that change the model file and must tell the two models' vectors apart.

With --size bench the model instead has the compute of a small real text-embedding network: a
vocabulary of BENCH_WORDS made-up words (and their syllables as "##" continuations), rows of
width 384, and BENCH_LAYERS dense layers of width 384 with a residual and ReLU over every
position before position 0 is taken, so a benchmark measures real inference and not a lookup.
Its rows file is not written.

Usage: make_text_embedding_model.py OUT_DIR [--size test|bench]
"""

import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_transducer_models import Graph  # noqa: E402  (the same small graph builder)
import onnx  # noqa: E402

NAME = "embed-small"
DIM = 8
TOPICS = [
    ["budget", "cost", "revenue", "price", "invoice", "spend"],
    ["hiring", "interview", "candidate", "recruit"],
    ["launch", "release", "ship", "deadline", "roadmap"],
    ["bug", "crash", "error", "outage", "fix"],
    ["flight", "hotel", "trip", "travel"],
    ["lunch", "dinner", "pizza", "coffee"],
    ["rain", "sunny", "weather", "snow"],
    ["customer", "client", "contract", "sales"],
]
MIXED = {
    "salary": {0: 0.6, 1: 0.8},
    "pricing": {0: 0.8, 7: 0.6},
    "hotfix": {2: 0.6, 3: 0.8},
}
FILLERS = [
    "the", "a", "an", "and", "or", "of", "to", "in", "on", "for", "we", "is", "was", "it",
    "about", "our", "with", "at", "this", "that", "what", "how", "did", "do", "you", "i",
    "meeting", "talked", "said", "next", "week", "new", "team", "plan",
]
PUNCTUATION = [".", ",", "?", "!", "'", "-", ":", ";", "(", ")"]
CONTINUATIONS = ["##s", "##ed", "##ing", "##es"]

BENCH_DIM = 384
BENCH_LAYERS = 2
BENCH_WORDS = 4000
SYLLABLES = [c + v for c in "bdfgklmnprstvz" for v in "aeiou"]


def special_lines():
    lines = ["[PAD]"] + [f"[unused{n}]" for n in range(99)]
    lines += ["[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    assert lines.index("[UNK]") == 100 and lines.index("[CLS]") == 101
    return lines


def test_table():
    """The vocabulary and its rows, in vocabulary order."""
    lines = special_lines() + PUNCTUATION + CONTINUATIONS + FILLERS
    rows = [np.zeros(DIM, np.float32) for _ in lines]
    for axis, words in enumerate(TOPICS):
        for word in words:
            row = np.zeros(DIM, np.float32)
            row[axis] = 1.0
            lines.append(word)
            rows.append(row)
    for word, weights in MIXED.items():
        row = np.zeros(DIM, np.float32)
        for axis, weight in weights.items():
            row[axis] = weight
        lines.append(word)
        rows.append(row)
    assert len(set(lines)) == len(lines)
    return lines, np.stack(rows)


def embeddings(g, table):
    """The rows of the tokens, plus the (zero) rows of their token types: [texts, L, width]."""
    width = table.shape[1]
    tokens = g.op("Gather", [g.const(table, hint="rows"), "input_ids"], axis=0)
    types = g.op("Gather", [g.const(np.zeros((2, width), np.float32), hint="types"),
                            "token_type_ids"], axis=0)
    return g.op("Add", [tokens, types])


def masked(g, hidden):
    mask = g.op("Unsqueeze", [g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT),
                              g.const([2], np.int64)])  # [texts, L, 1]
    return g.op("Mul", [hidden, mask])


def model(table, layers=None):
    g = Graph()
    hidden = masked(g, embeddings(g, table))
    width = table.shape[1]
    for weight, bias in layers or []:
        step = g.op("Add", [g.op("MatMul", [hidden, g.const(weight, hint="w")]),
                            g.const(bias, hint="b")])
        hidden = g.op("Add", [hidden, g.op("Relu", [step])])
    if layers:
        hidden = masked(g, hidden)
    # Position 0 becomes the sum over the text's positions; the rest stay as they are.
    total = g.op("ReduceSum", [hidden, g.const([1], np.int64)], keepdims=1)  # [texts, 1, width]
    rest = g.op("Slice", [hidden, g.const([1], np.int64), g.const([2**62], np.int64),
                          g.const([1], np.int64)])
    g.op("Concat", [total, rest], axis=1, outputs=["last_hidden_state"])
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["texts", "positions"])
              for n in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                             ["texts", "positions", width])]
    return g.model(inputs, outputs, NAME)


def bench_vocabulary():
    rng = np.random.default_rng(7)
    words = set()
    while len(words) < BENCH_WORDS:
        count = int(rng.integers(1, 4))
        words.add("".join(SYLLABLES[int(i)] for i in rng.integers(0, len(SYLLABLES), count)))
    return (special_lines() + PUNCTUATION + sorted(words) + SYLLABLES +
            ["##" + s for s in SYLLABLES])


def bench_model(lines):
    rng = np.random.default_rng(11)
    table = (rng.standard_normal((len(lines), BENCH_DIM)) * 0.1).astype(np.float32)
    layers = [((rng.standard_normal((BENCH_DIM, BENCH_DIM)) / np.sqrt(BENCH_DIM)).astype(
        np.float32), np.zeros(BENCH_DIM, np.float32)) for _ in range(BENCH_LAYERS)]
    return model(table, layers)


def write(out, lines, network):
    folder = os.path.join(out, NAME)
    os.makedirs(folder, exist_ok=True)
    onnx.save(network, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as vocab:
        vocab.write("".join(line + "\n" for line in lines))


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and (args[1] != "--size" or
                                                      args[2] not in ("test", "bench"))):
        sys.exit(__doc__)
    out = args[0]
    shutil.rmtree(out, ignore_errors=True)
    if len(args) == 3 and args[2] == "bench":
        lines = bench_vocabulary()
        write(out, lines, bench_model(lines))
    else:
        lines, table = test_table()
        write(out, lines, model(table))
        write(os.path.join(out, "alt"), lines, model(np.roll(table, 1, axis=1)))
        with open(os.path.join(out, "rows.tsv"), "w", encoding="utf-8") as rows:
            for line, row in zip(lines, table):
                rows.write(line + "\t" + " ".join(repr(float(v)) for v in row) + "\n")
    with open(os.path.join(out, "stamp"), "w") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()
