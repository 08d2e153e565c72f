// The Whisper back-end: one whisper.cpp model file loaded into a context with one decoding state,
// reused by every transcription (so one transcription at a time; the caller serialises).
// Samples are 16 kHz mono 32-bit floats. Decoding is beam search with 3 beams; segment times
// come back in seconds from the first sample.
#pragma once

#include "src/engine/transcribe_error.h"
#include "src/recognition/transcription.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct whisper_context;
struct whisper_state;

namespace tessaly::recognition {

struct WhisperContextFree {
  void operator()(whisper_context *context) const;
};
struct WhisperStateFree {
  void operator()(whisper_state *state) const;
};

struct WhisperEngine {
  std::unique_ptr<whisper_context, WhisperContextFree> context;
  std::unique_ptr<whisper_state, WhisperStateFree> state; // declared last: freed first
  bool multilingual = false;
};

struct WhisperLoadOptions {
  std::int32_t gpu_device = -1; // among list_gpu_devices(); -1 chooses automatically
  bool use_gpu = true;
  bool flash_attn = true;
};

// whisper.cpp's and ggml's log lines into ours from the first call on (the later calls do
// nothing); the first touch of either library calls it, so none of their lines reaches stderr.
void route_whisper_log();

// Process-wide settings read by load_whisper_default: the accelerator byte (1 means CPU;
// 0 at start) and the GPU device (-1 at start).
void set_whisper_accelerator(std::uint8_t accelerator);
void set_whisper_gpu_device(std::int32_t device);

struct WhisperParams {
  std::optional<std::string> language; // absent: whisper.cpp detects the language
  std::optional<std::string> initial_prompt;
  float no_speech_threshold = 0.6f;
  std::int32_t threads = 0; // used only above 0
  bool translate = false;
  bool print_special = false;
  bool print_progress = false;
  bool print_realtime = false;
  bool print_timestamps = false;
  bool suppress_blank = true;
  bool suppress_non_speech = true;
};

// A missing file gives ModelNotFound without touching whisper.cpp; a file whisper.cpp cannot
// load gives Inference.
tl::expected<WhisperEngine, engine::TranscribeError>
load_whisper(const std::filesystem::path &path, const WhisperLoadOptions &options);
// load_whisper with the process-wide settings and flash attention.
tl::expected<WhisperEngine, engine::TranscribeError>
load_whisper_default(const std::filesystem::path &path);

// Fails with Inference on no samples, on a failed decode and on a segment text that is not
// UTF-8; nothing is returned for a partial decode.
tl::expected<Transcription, engine::TranscribeError>
whisper_transcribe(WhisperEngine &engine, std::span<const float> samples,
                   const WhisperParams &params);
tl::expected<Transcription, engine::TranscribeError>
whisper_transcribe_with(WhisperEngine &engine, std::span<const float> samples,
                        const WhisperParams &params);

// The parameters of the default path: no-speech threshold 0.2, blanks and non-speech tokens
// suppressed, nothing printed, no prompt.
WhisperParams whisper_default_params(std::optional<std::string> language, bool translate);
tl::expected<Transcription, engine::TranscribeError>
whisper_transcribe_default(WhisperEngine &engine, std::span<const float> samples,
                           std::optional<std::string> language, bool translate = false);

} // namespace tessaly::recognition
