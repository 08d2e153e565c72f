// The transducer back-end: a model directory with a feature preprocessor ("nemo128.onnx"), an
// encoder, a decoder-joint model and "vocab.txt", loaded into one ParakeetModel, and its greedy
// decoding into timed text. Input is 16 kHz mono floats; one encoder frame is 0.08 s.
#pragma once

#include "src/engine/onnx/session.h"
#include "src/engine/transcribe_error.h"
#include "src/recognition/decode/tokens.h"
#include "src/recognition/transcription.h"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::recognition {

// The unit of the timed segments; absent means Token.
enum class TimingUnit { Token, Word, Sentence };

struct ParakeetModel {
  engine::OnnxSession encoder;
  engine::OnnxSession decoder_joint;
  engine::OnnxSession preprocessor;
  std::vector<std::string> vocab;
  std::size_t vocab_size = 0;
  std::uint32_t blank_idx = 0;
};

// The decoding of one item of the encoder's batch axis.
struct UtteranceDecode {
  std::string text;
  std::vector<float> token_times;
  std::vector<std::string> token_texts;
};

// `variant` picks the encoder's and the decoder-joint's file; the preprocessor is always
// "nemo128.onnx".
tl::expected<ParakeetModel, engine::TranscribeError>
load_parakeet(const std::filesystem::path &model_dir, engine::Quantization variant);

// Adds 250 ms of leading silence, decodes, and shifts every segment back by 0.25 s (not below
// 0). The segment list is always filled, possibly empty.
tl::expected<Transcription, engine::TranscribeError>
parakeet_transcribe(const ParakeetModel &model, std::span<const float> samples,
                    std::optional<TimingUnit> timing);

// Decoding and segment building without the silence or the shift; absent unit means Token.
tl::expected<Transcription, engine::TranscribeError>
transcribe_samples(const ParakeetModel &model, std::span<const float> samples,
                   std::optional<TimingUnit> unit);

// The three models and the greedy loop over `waveform` ([1, N]) with `length` = N.
tl::expected<std::vector<UtteranceDecode>, engine::TranscribeError>
run_transducer(const ParakeetModel &model, std::span<const float> waveform, std::int64_t length);

std::vector<float> pad_leading_silence(std::span<const float> samples, std::uint32_t ms);

// The text clean-up: white space at the very start or before a non-word character (or the end)
// is dropped, every other white space character becomes one plain space.
std::string tidy_text(std::string_view text);

std::vector<TimedSegment> timed_segments(std::span<const std::string> texts,
                                         std::span<const float> times, TimingUnit unit);

} // namespace tessaly::recognition
