// The live transcription step: one closed speech window of a stream becomes clean, guarded
// transcript lines in the line queue. Both streams' workers share the recording's
// LiveTranscriber; its model lock lets only one of them recognise at a time, and silent or
// speechless windows are skipped before that lock is taken.
#pragma once

#include "src/engine/text/guard.h"
#include "src/engine/vad.h"
#include "src/recognition/speech_model.h"
#include "src/recording/controller/line_queue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::recording {

struct SpeechWindow {
  std::vector<float> samples; // 16 kHz
  std::uint64_t start_ms = 0; // in the worker's detector time
  bool cut = false;           // ended by the length limit while speech went on
};

struct LiveTranscriber {
  std::mutex options_lock;
  recognition::TranscribeOptions options;
  std::shared_ptr<LiveLineQueue> queue;
  std::mutex model_lock;
  std::shared_ptr<recognition::SpeechModel> model;
  std::mutex detector_lock;
  std::unique_ptr<engine::SpeechDetector> detector; // the no-speech check; may be empty
  engine::Engine engine = engine::Engine::Parakeet;
};

// What one stream's worker keeps between windows.
struct GuardMemory {
  engine::LineGuard guard;
  std::optional<std::string> tail; // the last line of a cut window
};

// `skipped_samples`: the 24 kHz samples this stream dropped while behind. `queue_ms`: the
// stream's backlog as its worker saw it last.
void transcribe_window(LiveTranscriber &transcriber, std::uint8_t stream,
                       const SpeechWindow &window, std::uint64_t skipped_samples,
                       GuardMemory &memory, std::uint64_t queue_ms = 0);
std::string clean_line_text(const LiveTranscriber &transcriber, std::string_view text,
                            const recognition::TranscribeOptions &options);
bool window_has_no_speech(LiveTranscriber &transcriber, std::span<const float> samples);
recognition::TranscribeOptions copy_options(LiveTranscriber &transcriber);

} // namespace tessaly::recording
