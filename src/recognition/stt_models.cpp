// Loading a recognition back-end and wrapping it as a SpeechModel. The transducer ignores the
// options; the Whisper wrapper picks the language, builds the vocabulary prompt, skips silent
// buffers without running the model and cuts segment times back to the buffer. Loader and
// transcription errors pass through unchanged, and nothing is cached on failure.
#include "src/recognition/stt_models.h"

#include "src/common/result.h"
#include "src/common/unicode_text.h"
#include "src/engine/onnx/session.h"
#include "src/engine/text/languages.h"

#include <algorithm>
#include <cmath>

namespace tessaly::recognition {
namespace {

// Samples per second of the buffers; clamp_segment_times divides by it to turn a sample count into
// seconds.
constexpr float kRate = 16000.0f;

// Adapts the transducer to the common interface. It owns its model, and the options parameter
// stays unnamed because neither language nor vocabulary reaches parakeet_transcribe.
class ParakeetSpeechModel final : public SpeechModel {
public:
  explicit ParakeetSpeechModel(ParakeetModel model) : model_(std::move(model)) {}
  engine::Engine engine() const override { return engine::Engine::Parakeet; }
  std::span<const std::string_view> languages() const override {
    return engine::parakeet_languages();
  }
  tl::expected<std::vector<SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples, const TranscribeOptions &) override {
    // Output mode 2: segments by sentence.
    TRY(result, parakeet_transcribe(model_, samples, TimingUnit::Sentence));
    return to_speech_segments(result);
  }

private:
  ParakeetModel model_;
};

// Adapts a Whisper model to the common interface. `engine` must name the file that was loaded,
// since the wrapper reports it back as it was given.
class WhisperSpeechModel final : public SpeechModel {
public:
  WhisperSpeechModel(WhisperEngine whisper, engine::Engine engine)
      : whisper_(std::move(whisper)), engine_(engine) {}
  engine::Engine engine() const override { return engine_; }
  std::span<const std::string_view> languages() const override {
    // This list also decides which requests whisper_language accepts, so an English-only model
    // turns a request for another language into "en".
    return whisper_.multilingual ? engine::whisper_languages() : engine::english_only_languages();
  }
  tl::expected<std::vector<SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples, const TranscribeOptions &options) override {
    // Tested before any parameters are built; an empty buffer also leaves here, with a successful
    // empty result.
    if (is_near_silent(samples)) return std::vector<SpeechSegment>{};
    const WhisperParams params = whisper_params_for(options, languages());
    TRY(result, whisper_transcribe_with(whisper_, samples, params));
    auto segments = to_speech_segments(result);
    // Goes by the language picked, not the one requested: when "zh" was not accepted, the Mandarin
    // prompt was never sent and there is no echo to remove.
    if (params.language == "zh") drop_prompt_echo(segments);
    clamp_segment_times(segments, samples.size());
    return segments;
  }

private:
  WhisperEngine whisper_;
  engine::Engine engine_;
};

// The prompt's sentences, each with its closing mark (ideographic full stop or danda).
std::vector<std::string> prompt_pieces() {
  // Split so that an echo of just one sentence of the prompt is still found. With pieces ending at
  // the mark, text such as "AB。C" gives "AB。" and "C".
  std::vector<std::string> pieces;
  std::string current;
  for (const auto &c : text::chars(kMandarinPrompt)) {
    current.append(c.bytes);
    if (c.cp == 0x3002 || c.cp == 0x0964) {
      pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next sentence is
      // collected.
      current.clear();
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  // Blanks between sentences would otherwise belong to the piece and keep it from matching a
  // segment without them.
  for (auto &piece : pieces)
    piece = std::string(text::trim(piece));
  return pieces;
}

void remove_all(std::string &text, std::string_view piece) {
  // An empty piece is found at every position and erases nothing, so the loop below would never
  // end.
  if (piece.empty()) return;
  // The search goes on from the place of the cut, which catches repeats: removing "ab" from
  // "xababy" gives "xaby", then "xy". Text before the cut is not searched again.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
    text.erase(at, piece.size());
}

} // namespace

WhisperParams whisper_params_for(const TranscribeOptions &options,
                                 std::span<const std::string_view> accepted) {
  // The language is settled first because both the defaults and the prompt depend on it; using the
  // raw request for either could pair a Mandarin prompt with English decoding.
  const std::string language = whisper_language(options.language, accepted);
  WhisperParams params = whisper_default_params(language, false);
  params.initial_prompt = initial_prompt(language, vocabulary_text(options.vocabulary));
  return params;
}

std::string_view model_file_name(engine::Engine engine) {
  switch (engine) {
  case engine::Engine::Parakeet: return "parakeet-tdt-0.6b-v3-int8";
  case engine::Engine::WhisperTurbo: return "ggml-large-v3-turbo-q5_0.bin";
  case engine::Engine::WhisperSmall: return "ggml-small-q5_1.bin";
  }
  // Reached only for a value outside the enumerators; it gives the small model, as load_stt_model
  // does.
  return "ggml-small-q5_1.bin";
}

tl::expected<SttModel, engine::TranscribeError>
load_stt_model(engine::Engine engine, const std::filesystem::path &models_folder) {
  if (engine == engine::Engine::Parakeet) {
    // Set on the transducer path only and before its load; the Whisper path leaves this setting
    // alone.
    engine::set_onnx_accelerator(engine::Accelerator::Cpu);
    TRY(model, load_parakeet(models_folder / model_file_name(engine), engine::Quantization::Int8));
    return SttModel{std::move(model)};
  }
  // Everything but the turbo engine becomes the small one. load_speech_model repeats this rule,
  // and the two must stay the same or a wrapper would report an engine other than the one loaded.
  const engine::Engine whisper =
      engine == engine::Engine::WhisperTurbo ? engine : engine::Engine::WhisperSmall;
  TRY(model, load_whisper_default(models_folder / model_file_name(whisper)));
  return SttModel{std::move(model)};
}

tl::expected<std::unique_ptr<SpeechModel>, engine::TranscribeError>
load_speech_model(engine::Engine engine, const std::filesystem::path &models_folder) {
  TRY(loaded, load_stt_model(engine, models_folder));
  // The variant's content, not `engine`, selects the wrapper. With just two alternatives, std::get
  // below cannot throw once this test has failed.
  if (auto *parakeet = std::get_if<ParakeetModel>(&loaded))
    return std::make_unique<ParakeetSpeechModel>(std::move(*parakeet));
  const engine::Engine whisper =
      engine == engine::Engine::WhisperTurbo ? engine : engine::Engine::WhisperSmall;
  return std::make_unique<WhisperSpeechModel>(std::move(std::get<WhisperEngine>(loaded)), whisper);
}

std::string whisper_language(const std::optional<std::string> &requested,
                             std::span<const std::string_view> accepted) {
  // No request and a request outside `accepted` end the same way, in "en" without an error.
  if (requested && engine::has_language(accepted, *requested)) return *requested;
  return "en";
}

bool is_near_silent(std::span<const float> samples) {
  // One sample at or beyond the limit is enough to run the model: 0.0009 counts as silent, 0.001
  // does not. A NaN fails the comparison too, so it also counts as sound.
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::abs(s) < 0.001f; });
}

std::string vocabulary_text(std::span<const std::string> vocabulary) {
  std::string out;
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    std::string_view entry = vocabulary[i];
    // Cuts after the first arrow only: "teh->the" gives "the", and "a->b->c" gives "b->c".
    if (const auto arrow = entry.find("->"); arrow != std::string_view::npos)
      entry = entry.substr(arrow + 2);
    if (i > 0) out += ", ";
    out.append(text::trim(entry));
  }
  return out;
}

std::optional<std::string> initial_prompt(std::string_view language, std::string_view vocabulary) {
  std::string prompt;
  if (language == "zh") prompt = kMandarinPrompt;
  if (!vocabulary.empty()) {
    if (!prompt.empty()) prompt += ' ';
    prompt.append(vocabulary);
  }
  // No value rather than an empty string, so "en" without vocabulary sends no prompt at all. "zh"
  // with "a, b" gives the Mandarin sentence, a blank and "a, b".
  if (prompt.empty()) return std::nullopt;
  return prompt;
}

void drop_prompt_echo(std::vector<SpeechSegment> &segments) {
  const auto pieces = prompt_pieces();
  for (auto &segment : segments)
    for (const auto &piece : pieces)
      remove_all(segment.text, piece);
  // Runs after the removal, so a segment that was only the echo goes. A segment that held nothing
  // but punctuation from the start goes as well.
  std::erase_if(segments, [](const SpeechSegment &s) { return !text::has_alphanumeric(s.text); });
}

void clamp_segment_times(std::vector<SpeechSegment> &segments, std::size_t sample_count) {
  // For example, 32000 samples are 2.0 seconds: a segment from 1.5 to 2.4 becomes 1.5 to 2.0, and
  // one from 2.1 to 2.4 becomes 2.0 to 2.0 and stays in the list.
  const float length = static_cast<float>(sample_count) / kRate;
  for (auto &segment : segments) {
    segment.end = std::min(segment.end, length);
    // Must follow the line above, as it compares with the end already cut; this keeps start from
    // passing end.
    segment.start = std::min(segment.start, segment.end);
  }
}

// Carries over the segments in order; the back-end's whole text is not passed on.
std::vector<SpeechSegment> to_speech_segments(const Transcription &result) {
  std::vector<SpeechSegment> out;
  out.reserve(result.segments.size());
  for (const auto &s : result.segments)
    out.push_back({.text = s.text, .no_speech_prob = s.no_speech, .start = s.start, .end = s.end});
  return out;
}

} // namespace tessaly::recognition
