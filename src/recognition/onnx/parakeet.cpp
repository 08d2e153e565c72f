// Loading and greedy decoding of the transducer. The preprocessor and the encoder run once over
// the whole input; the decoder-joint model runs once per step, and its recurrent states move on
// only when a token is emitted. Every shape a model hands back is checked before it is indexed:
// a model of the wrong shape is an inference error, never an out-of-bounds read.
#include "src/recognition/onnx/parakeet.h"

#include "src/common/log.h"
#include "src/common/result.h"
#include "src/common/unicode_text.h"
#include "src/engine/onnx/runtime.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

namespace tessaly::recognition {
namespace {

constexpr Logger logger{"sonvelle::onnx::parakeet"};
// Seconds covered by one encoder frame; it turns a frame index into a time, so frame 25 is 2.0 s.
constexpr float kFrameSeconds = 0.08f;
// Bounds the decoding loop: without it, a model that kept choosing a token other than blank would
// hold the same frame forever.
constexpr std::uint32_t kMaxEmissionsPerFrame = 10;
// The same length as kLeadInSeconds, once for padding and once for shifting the times back. The
// two must change together, or every segment time is off.
constexpr std::uint32_t kLeadInMs = 250;
constexpr float kLeadInSeconds = 0.25f;

using Shape = std::vector<std::int64_t>;

tl::unexpected<engine::TranscribeError> inference(std::string message) {
  return tl::unexpected(engine::TranscribeError::inference(std::move(message)));
}

std::string shape_text(const Shape &shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// A negative dimension counts as 0, since converting it to an unsigned size would give a huge
// number. An empty shape gives 1, the single element of a scalar.
std::size_t element_count(const Shape &shape) {
  std::size_t count = 1;
  for (const auto dim : shape)
    count *= dim < 0 ? 0 : static_cast<std::size_t>(dim);
  return count;
}

const Ort::MemoryInfo &cpu_memory() {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The tensor uses the vector's memory without copying it, so the vector must outlive the tensor
// and must not be resized while a run reads it.
template <class T> Ort::Value tensor_over(std::vector<T> &data, const Shape &shape) {
  return Ort::Value::CreateTensor<T>(cpu_memory(), data.data(), data.size(), shape.data(),
                                     shape.size());
}

// Runs `session` and returns the named outputs in order; a name the model does not declare is
// "Missing output: {name}".
tl::expected<std::vector<Ort::Value>, engine::TranscribeError>
run(const engine::OnnxSession &session, std::span<const char *const> input_names,
    std::span<const Ort::Value> inputs, std::span<const char *const> output_names) {
  // Checked before the run, so a missing output gets this message rather than the runtime's own
  // exception text.
  for (const char *name : output_names)
    if (session.output(name) == nullptr) return inference(fmt::format("Missing output: {}", name));
  try {
    return engine::ort_session(session).Run(Ort::RunOptions{nullptr}, input_names.data(),
                                            inputs.data(), inputs.size(), output_names.data(),
                                            output_names.size());
  } catch (const Ort::Exception &error) {
    return tl::unexpected(engine::to_transcribe_error(error));
  }
}

// The shape of an output tensor of the expected element type.
tl::expected<Shape, engine::TranscribeError> tensor_shape(const Ort::Value &value, const char *name,
                                                          ONNXTensorElementDataType expected) {
  if (!value.IsTensor()) return inference(fmt::format("output {} is not a tensor", name));
  const auto info = value.GetTensorTypeAndShapeInfo();
  // The callers read the data through a typed pointer that does not check the type, so a mismatch
  // has to be stopped here.
  if (info.GetElementType() != expected)
    return inference(fmt::format("output {} has element type {}, expected {}", name,
                                 static_cast<int>(info.GetElementType()),
                                 static_cast<int>(expected)));
  return info.GetShape();
}

struct DecoderState {
  std::vector<float> data;
  Shape shape;
};

tl::expected<DecoderState, engine::TranscribeError>
initial_state(const engine::OnnxSession &decoder, const char *name) {
  const auto *port = decoder.input(name);
  if (port == nullptr) return inference(fmt::format("Missing input: {}", name));
  if (!port->is_tensor) return inference(fmt::format("Failed to get tensor shape for {}", name));
  const auto &dims = port->dims;
  // The layer and hidden sizes must be fixed because the zeros are allocated from them. The batch
  // size may be anything, since it is replaced by 1: items are decoded one at a time. A declared
  // [2, -1, 640] becomes {2, 1, 640} with 1280 zeros.
  if (dims.size() != 3 || dims[0] <= 0 || dims[2] <= 0)
    return tl::unexpected(engine::shape_error(
        fmt::format("input {} declares shape {}; expected [layers, batch, hidden] with fixed "
                    "layers and hidden sizes",
                    name, shape_text(dims))));
  DecoderState state{.data = {}, .shape = {dims[0], 1, dims[2]}};
  state.data.assign(element_count(state.shape), 0.0f);
  return state;
}

// Takes a returned state as the next one; it must be a three-dimensional float tensor.
tl::expected<void, engine::TranscribeError> adopt_state(DecoderState &state,
                                                        const Ort::Value &value, const char *name) {
  TRY(shape, tensor_shape(value, name, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
  if (shape.size() != 3)
    return tl::unexpected(engine::shape_error(
        fmt::format("ShapeError/IncompatibleShape: {} has shape {}, expected 3 dimensions", name,
                    shape_text(shape))));
  const float *data = value.GetTensorData<float>();
  // The values are copied because the returned tensor belongs to the step's outputs, which are
  // gone before the next step reads this state.
  state.data.assign(data, data + element_count(shape));
  state.shape = std::move(shape);
  return {};
}

// The chosen id among the first min(vocab_size, count) scores; the highest index wins a tie.
// None when there is no score at all.
std::optional<std::size_t> best_token(std::span<const float> scores, std::size_t vocab_size) {
  // Scores past the vocabulary are left out, so the chosen id can be used as an index into it.
  const auto n = std::min(vocab_size, scores.size());
  if (n == 0) return std::nullopt;
  std::size_t best = 0;
  // For scores 0.1, 0.9, 0.9 the comparison with >= moves on to index 2; a plain > would stay at
  // 1.
  for (std::size_t i = 1; i < n; ++i)
    if (scores[i] >= scores[best]) best = i;
  return best;
}

// Frame t of item b starts at (b * T + t) * D in `frames`. `lengths` has one entry per item, none
// above `frames_per_item`.
struct Encoded {
  std::vector<float> frames; // [B, T, D], contiguous
  std::vector<std::int64_t> lengths;
  std::size_t batch = 0, frames_per_item = 0, dim = 0;
};

// Chains the preprocessor into the encoder and reorders the result for decode_item, which wants
// each frame's values side by side.
tl::expected<Encoded, engine::TranscribeError>
encode(const ParakeetModel &model, std::span<const float> waveform, std::int64_t length) {
  // Copied because tensor_over needs memory that may be written to, while the caller's samples are
  // read-only.
  std::vector<float> samples(waveform.begin(), waveform.end());
  std::vector<std::int64_t> lengths{length};
  std::array<Ort::Value, 2> pre_inputs{
      tensor_over(samples, {1, static_cast<std::int64_t>(samples.size())}),
      tensor_over(lengths, {1})};
  constexpr std::array<const char *, 2> pre_in{"waveforms", "waveforms_lens"};
  constexpr std::array<const char *, 2> pre_out{"features", "features_lens"};
  // The outputs are handed straight to the encoder, matched by position: "features" goes in as
  // "audio_signal" and "features_lens" as "length". The order of the two name lists must therefore
  // agree.
  TRY(features, run(model.preprocessor, pre_in, pre_inputs, pre_out));

  constexpr std::array<const char *, 2> enc_in{"audio_signal", "length"};
  constexpr std::array<const char *, 2> enc_out{"outputs", "encoded_lengths"};
  TRY(encoded, run(model.encoder, enc_in, features, enc_out));

  TRY(shape, tensor_shape(encoded[0], "outputs", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
  if (shape.size() != 3)
    return tl::unexpected(engine::shape_error(fmt::format(
        "encoder outputs have shape {}, expected 3 dimensions [batch, features, frames]",
        shape_text(shape))));
  TRY(length_shape,
      tensor_shape(encoded[1], "encoded_lengths", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64));

  Encoded out;
  out.batch = static_cast<std::size_t>(shape[0]);
  out.dim = static_cast<std::size_t>(shape[1]);
  out.frames_per_item = static_cast<std::size_t>(shape[2]);
  const auto length_count = element_count(length_shape);
  // Fewer lengths than items would make the copy below read past the tensor; extra ones are
  // ignored.
  if (length_count < out.batch)
    return tl::unexpected(engine::shape_error(fmt::format(
        "encoded_lengths has shape {} for a batch of {}", shape_text(length_shape), out.batch)));
  const auto *lengths_data = encoded[1].GetTensorData<std::int64_t>();
  out.lengths.assign(lengths_data, lengths_data + out.batch);
  // This bound keeps decode_item's row inside the item's frames. A length of zero or less passes,
  // and that item then decodes to no tokens.
  for (const auto frames : out.lengths)
    if (frames > static_cast<std::int64_t>(out.frames_per_item))
      return tl::unexpected(engine::shape_error(fmt::format(
          "encoded length {} exceeds the encoder's {} frames", frames, out.frames_per_item)));

  // [B, D, T] to [B, T, D].
  const float *source = encoded[0].GetTensorData<float>();
  // Indexes for the reordering. With D = 2 and T = 3 in the first item, the value for d = 1, t = 0
  // moves from source index 3 to index 1, right after the d = 0 value of the same frame.
  const auto t_count = out.frames_per_item, d_count = out.dim;
  out.frames.resize(out.batch * t_count * d_count);
  for (std::size_t b = 0; b < out.batch; ++b)
    for (std::size_t d = 0; d < d_count; ++d)
      for (std::size_t t = 0; t < t_count; ++t)
        out.frames[(b * t_count + t) * d_count + d] = source[(b * d_count + d) * t_count + t];
  return out;
}

// Greedy search over one item: each step offers the current frame, the last emitted token and the
// two states to the model. A token keeps the frame and moves the states on; a blank moves to the
// next frame. `frames` must hold at least `length` rows of `dim` values.
tl::expected<UtteranceDecode, engine::TranscribeError> decode_item(const ParakeetModel &model,
                                                                   std::span<const float> frames,
                                                                   std::size_t dim,
                                                                   std::int64_t length) {
  TRY(state1, initial_state(model.decoder_joint, "input_states_1"));
  TRY(state2, initial_state(model.decoder_joint, "input_states_2"));

  constexpr std::array<const char *, 5> in_names{"encoder_outputs", "targets", "target_length",
                                                 "input_states_1", "input_states_2"};
  constexpr std::array<const char *, 3> out_names{"outputs", "output_states_1", "output_states_2"};
  std::vector<float> frame(dim);
  // Nothing has been emitted yet, so the blank id stands in as the previous token for the first
  // step.
  std::vector<std::int32_t> target{static_cast<std::int32_t>(model.blank_idx)};
  std::vector<std::int32_t> target_length{1};
  std::vector<std::size_t> tokens;
  std::vector<std::int64_t> token_frames;
  std::int64_t t = 0;
  std::uint32_t k = 0;
  while (t < length) {
    const auto row = frames.subspan(static_cast<std::size_t>(t) * dim, dim);
    // Copied into a buffer that can be written to, as tensor_over requires; it is reused for each
    // step, and its tensor is built anew every time round.
    std::copy(row.begin(), row.end(), frame.begin());
    std::array<Ort::Value, 5> inputs{tensor_over(frame, {1, static_cast<std::int64_t>(dim), 1}),
                                     tensor_over(target, {1, 1}), tensor_over(target_length, {1}),
                                     tensor_over(state1.data, state1.shape),
                                     tensor_over(state2.data, state2.shape)};
    TRY(outputs, run(model.decoder_joint, in_names, inputs, out_names));

    TRY(score_shape, tensor_shape(outputs[0], "outputs", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    // The first axis is divided by below, so it must be at least 1.
    if (score_shape.empty() || score_shape[0] < 1)
      return tl::unexpected(engine::shape_error(
          fmt::format("decoder-joint outputs have shape {}; the first axis is empty",
                      shape_text(score_shape))));
    // The number of scores under the first index of the first axis: a shape of [1, 1, 1, 1025]
    // gives 1025. Only these are looked at.
    const auto per_item = element_count(score_shape) / static_cast<std::size_t>(score_shape[0]);
    const std::span<const float> scores(outputs[0].GetTensorData<float>(), per_item);

    const auto chosen = best_token(scores, model.vocab_size);
    // No score at all is treated like a blank, so the loop still advances.
    if (chosen && *chosen != model.blank_idx) {
      // Both states and the target change together, and only on an emission. After a blank the
      // next frame is tried with the history as it was, and the states returned with the blank are
      // discarded.
      TRY_VOID(adopt_state(state1, outputs[1], "output_states_1"));
      TRY_VOID(adopt_state(state2, outputs[2], "output_states_2"));
      target[0] = static_cast<std::int32_t>(*chosen);
      tokens.push_back(*chosen);
      // Recorded before `t` can advance, so the token gets the time of the frame that produced it.
      // Several tokens from one frame share that time.
      token_frames.push_back(t);
      // `k` counts the tokens emitted on this frame. The tenth one is kept, then the frame is left
      // without waiting for a blank.
      if (++k == kMaxEmissionsPerFrame) {
        ++t;
        k = 0;
      }
    } else {
      ++t;
      k = 0;
    }
  }

  UtteranceDecode out;
  std::string joined;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The ids are in range because best_token stops at vocab_size, which load_parakeet sets to the
    // table's size. Token texts keep their leading spaces, which group_words later needs to find
    // the words; only the joined text is tidied.
    out.token_texts.push_back(model.vocab[tokens[i]]);
    joined += model.vocab[tokens[i]];
    // A token from frame 12 gets 0.96 s. This still includes any silence put before the samples.
    out.token_times.push_back(static_cast<float>(token_frames[i]) * kFrameSeconds);
  }
  out.text = tidy_text(joined);
  return out;
}

// The mark may stand anywhere in the word, so a closing quote or bracket after it does not hide
// the end of the sentence.
bool contains_sentence_end(std::string_view text) {
  return text.find_first_of(".!?") != std::string_view::npos;
}

void push_if_text(std::vector<TimedSegment> &out, std::string text, float start, float end) {
  if (trim_unicode_space(text).empty()) return;
  out.push_back({.start = start, .end = end, .text = std::move(text), .no_speech = std::nullopt});
}

} // namespace

tl::expected<ParakeetModel, engine::TranscribeError>
load_parakeet(const std::filesystem::path &model_dir, engine::Quantization variant) {
  // The encoder and the decoder-joint model follow the requested variant; the preprocessor has one
  // fixed file name whatever the variant.
  const auto encoder_path = engine::resolve_model_file(model_dir, "encoder-model", variant);
  const auto decoder_path = engine::resolve_model_file(model_dir, "decoder_joint-model", variant);
  const auto preprocessor_path = model_dir / "nemo128.onnx";
  auto encoder = engine::build_session(encoder_path, std::nullopt);
  if (!encoder) return tl::unexpected(engine::to_transcribe_error(encoder.error()));
  auto decoder = engine::build_session(decoder_path, std::nullopt);
  if (!decoder) return tl::unexpected(engine::to_transcribe_error(decoder.error()));
  auto preprocessor = engine::build_session(preprocessor_path, std::nullopt);
  if (!preprocessor) return tl::unexpected(engine::to_transcribe_error(preprocessor.error()));
  TRY(vocab, load_vocab(model_dir / "vocab.txt"));
  // Decoding cannot do without it: the blank is the first target and the sign to move to the next
  // frame.
  if (!vocab.blank_id)
    return tl::unexpected(engine::TranscribeError{engine::TranscribeErrorKind::Io,
                                                  "Missing <blk> token in vocabulary"});
  logger.info("Loaded vocabulary with {} tokens, blank_idx={}", vocab.tokens.size(),
              *vocab.blank_id);
  // Read before the table is moved into the model, as it would no longer be reliable afterwards.
  const auto size = vocab.tokens.size();
  return ParakeetModel{.encoder = std::move(*encoder),
                       .decoder_joint = std::move(*decoder),
                       .preprocessor = std::move(*preprocessor),
                       .vocab = std::move(vocab.tokens),
                       .vocab_size = size,
                       .blank_idx = *vocab.blank_id};
}

std::vector<float> pad_leading_silence(std::span<const float> samples, std::uint32_t ms) {
  // 16 samples per millisecond, that is 16 kHz audio: 250 ms puts 4000 zeros in front.
  std::vector<float> out(static_cast<std::size_t>(ms) * 16, 0.0f);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

tl::expected<std::vector<UtteranceDecode>, engine::TranscribeError>
run_transducer(const ParakeetModel &model, std::span<const float> waveform, std::int64_t length) {
  // Tensor creation and reading throw on failure; runs report their own errors.
  try {
    // The try block covers the tensor calls inside encode and decode_item as well, so their
    // exceptions also come back as errors.
    TRY(encoded, encode(model, waveform, length));
    std::vector<UtteranceDecode> out;
    const auto item_size = encoded.frames_per_item * encoded.dim;
    for (std::size_t b = 0; b < encoded.batch; ++b) {
      // A view of item b's frames; `encoded` owns them and outlives the loop.
      const std::span<const float> frames(encoded.frames.data() + b * item_size, item_size);
      // An error in one item fails the whole call, and the items decoded before it are dropped.
      TRY(item, decode_item(model, frames, encoded.dim, encoded.lengths[b]));
      out.push_back(std::move(item));
    }
    return out;
  } catch (const Ort::Exception &error) {
    return tl::unexpected(engine::to_transcribe_error(error));
  }
}

std::string tidy_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = text::code_point_at(text, pos);
    const auto next = pos + cp.length;
    if (!text::is_whitespace(cp.value)) {
      // Characters other than white space are copied whole, bytes unchanged.
      out.append(text.substr(pos, cp.length));
    } else if (pos != 0 && next < text.size() &&
               text::is_word_char(text::code_point_at(text, next).value)) {
      out += ' ';
    } // else: at the very start, or not before a word character: dropped
    pos = next;
  }
  return out;
}

// Token timing passes each text on untouched, blank ones included. Word and sentence timing go
// through group_words, which skips blank tokens.
std::vector<TimedSegment> timed_segments(std::span<const std::string> texts,
                                         std::span<const float> times, TimingUnit unit) {
  std::vector<TimedSegment> out;
  if (unit == TimingUnit::Token) {
    const auto n = std::min(texts.size(), times.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Stops at the shorter of the two lists, so here the last token always gets 0.05 s, even
      // when a spare time follows.
      const float end = i + 1 < n ? times[i + 1] : times[i] + 0.05f;
      out.push_back({.start = times[i], .end = end, .text = texts[i], .no_speech = std::nullopt});
    }
    return out;
  }
  if (texts.empty() || times.empty()) return out;
  const auto words = group_words(timed_tokens(texts, times));
  if (unit == TimingUnit::Word) {
    for (const auto &word : words)
      push_if_text(out, word.text, word.start, word.end);
    return out;
  }
  // Pointers into `words`, which is constant and outlives them.
  std::vector<const TimedWord *> sentence;
  for (std::size_t i = 0; i < words.size(); ++i) {
    sentence.push_back(&words[i]);
    // The last word closes the sentence even without a mark, so trailing text is not lost: "Hi.",
    // "How", "are" give "Hi." and "How are".
    if (!contains_sentence_end(words[i].text) && i + 1 < words.size()) continue;
    std::string text;
    for (const auto *word : sentence) {
      if (word->text.empty()) continue;
      if (!text.empty()) text += ' ';
      text += word->text;
    }
    // A sentence runs from the start of its first word to the end of its last, pauses included.
    if (!text.empty()) push_if_text(out, text, sentence.front()->start, sentence.back()->end);
    sentence.clear();
  }
  return out;
}

tl::expected<Transcription, engine::TranscribeError>
transcribe_samples(const ParakeetModel &model, std::span<const float> samples,
                   std::optional<TimingUnit> unit) {
  TRY(decoded, run_transducer(model, samples, static_cast<std::int64_t>(samples.size())));
  if (decoded.empty()) return inference("No transcription result returned");
  // The waveform goes in as a batch of one, so only the first result is used.
  auto &first = decoded.front();
  return Transcription{.text = std::move(first.text),
                       .segments = timed_segments(first.token_texts, first.token_times,
                                                  unit.value_or(TimingUnit::Token))};
}

tl::expected<Transcription, engine::TranscribeError>
parakeet_transcribe(const ParakeetModel &model, std::span<const float> samples,
                    std::optional<TimingUnit> timing) {
  // The silence is added only here; transcribe_samples called directly works on the samples as
  // given and leaves the times unshifted.
  const auto padded = pad_leading_silence(samples, kLeadInMs);
  auto result = transcribe_samples(model, padded, timing);
  if (!result) return result;
  // Takes the added silence off again, so times refer to the caller's samples: 0.40 s becomes 0.15
  // s. Times inside the silence, such as 0.08 s, are held at 0 instead of turning negative, so a
  // segment lying wholly within it ends up as 0 to 0.
  for (auto &segment : result->segments) {
    segment.start = std::max(segment.start - kLeadInSeconds, 0.0f);
    segment.end = std::max(segment.end - kLeadInSeconds, 0.0f);
  }
  return result;
}

} // namespace tessaly::recognition
