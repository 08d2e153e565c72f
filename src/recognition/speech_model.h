// One interface over the two recognition back-ends: the transducer (ONNX Runtime) and the
// Whisper-family models (whisper.cpp). The shared model holder loads a SpeechModel for the
// chosen Engine and locks it around each call; live transcription and dictation transcribe
// through it. Samples are mono 32-bit floats at 16 kHz.
#pragma once

#include "src/engine/text/engines.h"
#include "src/engine/text/tuning.h"
#include "src/engine/transcribe_error.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recognition {

struct BackChoice {
  std::optional<std::string> stt_flag = std::nullopt; // the user's engine flag ("stt-flag" file)
  std::optional<std::string> override_name =
      std::nullopt;     // carried, applied only when override_allowed
  std::string language; // the chosen voice language
  engine::HardwareClass hardware = engine::HardwareClass::CpuOnly;
  bool override_allowed = false;
};

engine::Engine choose_stt_backend(const BackChoice &choice);

struct TranscribeOptions {
  std::vector<std::string> vocabulary; // personal dictionary entries; "a->b" stands for b
  std::optional<std::string> language;
};

struct SpeechSegment {
  std::string text;
  std::optional<float> no_speech_prob; // Whisper only
  float start = 0;                     // seconds from the first sample given
  float end = 0;
};

class SpeechModel {
public:
  virtual ~SpeechModel() = default;
  virtual engine::Engine engine() const = 0;
  virtual std::span<const std::string_view> languages() const = 0;
  virtual tl::expected<std::vector<SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples, const TranscribeOptions &options) = 0;
};

// The interface's first and third operations, as the callers reach them.
engine::Engine model_engine(const SpeechModel &model);
tl::expected<std::vector<SpeechSegment>, engine::TranscribeError>
model_transcribe(SpeechModel &model, std::span<const float> samples,
                 const TranscribeOptions &options);

// Loads the model files of `engine` from the voice-models folder.
tl::expected<std::unique_ptr<SpeechModel>, engine::TranscribeError>
load_speech_model(engine::Engine engine, const std::filesystem::path &models_folder);

// Linear resampling of 16-bit samples to 16 kHz floats scaled by 1/32768.
tl::expected<std::vector<float>, engine::TranscribeError>
resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t rate);
std::vector<float> resample_24k_to_16k(std::span<const std::int16_t> samples);

} // namespace tessaly::recognition
