// The live transcription worker of one stream: takes the intake's 24 kHz blocks, runs the
// stream's voice-activity detector at 16 kHz, cuts speech into windows of at most 20 s (at the
// quietest 20 ms of the last 2 s when speech goes on), hands each finished window to the
// transcription step and, while recognition keeps up, sends the growing window's text as a
// partial. It keeps the level history the line queue tests lines against, reports its
// progress so held microphone lines can be released, and sheds the oldest audio once it falls
// 30 minutes behind. It ends when the intake's queue closes and is drained.
#pragma once

#include "src/common/channel.h"
#include "src/engine/vad.h"
#include "src/recording/controller/intake.h"
#include "src/recording/controller/transcribe.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tessaly::recording {

inline constexpr std::uint64_t kBacklogLimit = 43'200'000; // 30 minutes at 24 kHz
inline constexpr std::string_view kSkippedLine = "[Audio skipped: transcription fell behind]";

struct WorkerInputs {
  Receiver<Block> queue;
  std::unique_ptr<engine::SpeechDetector> detector;
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
  std::shared_ptr<std::atomic<bool>> speech_heard;
  std::shared_ptr<LiveTranscriber> transcriber;
  // Counts the exceptions that escaped the worker's work ("transcribe_panics"); may be empty.
  std::shared_ptr<std::atomic<std::uint32_t>> panics{};
  std::uint64_t backlog_limit = kBacklogLimit;
  std::uint8_t stream = 0;
  std::chrono::milliseconds idle_wait{500};
};

void transcription_worker(WorkerInputs inputs);

// Where a window that would pass the length limit is cut: the end of the quietest 320-sample
// frame in its last `span` samples (the latest of equal frames), or its length.
std::size_t window_split_point(std::span<const float> samples, std::size_t span);

} // namespace tessaly::recording
