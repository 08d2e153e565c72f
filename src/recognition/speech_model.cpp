// The choice of recognition back-end, and the linear resampler that brings 16-bit
// capture audio to the 16 kHz floats every model works on. All pure functions.
#include "src/recognition/speech_model.h"

#include "src/engine/text/languages.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaly::recognition {
namespace {

// Picks a speech engine from a set of user and hardware facts, forwards calls to a loaded model,
// and turns 16-bit audio into the floats that model takes. The pieces keep no state between calls,
// so the caller carries the chosen engine and the samples from one step to the next.
constexpr double kModelRate = 16000.0;

engine::Engine whisper_for(engine::HardwareClass hardware) {
  return hardware == engine::HardwareClass::CpuOnly ? engine::Engine::WhisperSmall
                                                    : engine::Engine::WhisperTurbo;
}

} // namespace

// The first matching rule wins: permitted override, then language, then hardware with flag. A
// language in neither list ends at the last line or the flag rule, not in an error.
engine::Engine choose_stt_backend(const BackChoice &choice) {
  const engine::Engine whisper = whisper_for(choice.hardware);
  if (choice.override_allowed && choice.override_name) {
    if (*choice.override_name == "whisper") return whisper;
    // A name that does not parse is ignored and the ordinary rules below decide.
    if (auto forced = engine::parse_engine(*choice.override_name)) return *forced;
  }
  const bool transducer_language =
      choice.language.size() == 2 &&
      engine::has_language(engine::parakeet_languages(), choice.language);
  if (!transducer_language && engine::has_language(engine::whisper_languages(), choice.language))
    return whisper;
  // On CpuOnly the "whisper" flag has no effect, so such a machine gets Parakeet here.
  if (choice.hardware != engine::HardwareClass::CpuOnly && choice.stt_flag == "whisper")
    return engine::Engine::WhisperTurbo;
  return engine::Engine::Parakeet;
}

engine::Engine model_engine(const SpeechModel &model) {
  return model.engine();
}

tl::expected<std::vector<SpeechSegment>, engine::TranscribeError>
model_transcribe(SpeechModel &model, std::span<const float> samples,
                 const TranscribeOptions &options) {
  return model.transcribe(samples, options);
}

tl::expected<std::vector<float>, engine::TranscribeError>
resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t rate) {
  // A rate of 0 would make the output length a division by zero.
  if (rate == 0) return tl::unexpected(engine::TranscribeError::audio("sample rate of 0 Hz"));
  const double ratio = static_cast<double>(rate) / kModelRate;
  const auto count = samples.size();
  // The fraction is cut off: 4 samples at 24000 Hz have ratio 1.5 and give 2 outputs, read at
  // positions 0 and 1.5.
  const auto n = count == 0 ? std::size_t{0} : static_cast<std::size_t>(count / ratio);
  std::vector<float> out(n);
  constexpr float scale = 1.0f / 32768.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = static_cast<double>(i) * ratio;
    // The clamp keeps the index inside the input; count - 1 cannot wrap, since an empty input
    // makes n 0 and skips the loop.
    const auto k = std::min(static_cast<std::size_t>(p), count - 1);
    const float a = samples[k];
    // Past the last sample there is no neighbour, so the last value is held.
    const float b = k + 1 < count ? static_cast<float>(samples[k + 1]) : a;
    const auto f = static_cast<float>(p - static_cast<double>(k));
    out[i] = ((b - a) * f + a) * scale;
  }
  return out;
}

std::vector<float> resample_24k_to_16k(std::span<const std::int16_t> samples) {
  // Dereferencing without a check relies on rate 0 being the sole error of resample_to_16k.
  return *resample_to_16k(samples, 24000);
}

} // namespace tessaly::recognition
