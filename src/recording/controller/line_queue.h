// The live line queue of one recording run: every recognised line of either stream passes
// through it before it becomes a row of `segments` and an event. System lines are stored at
// once and kept a while; a microphone line is held until the system stream's transcription
// (or, while that stream keeps up, the clock) has passed 2 s beyond its end, so that echo of
// the loudspeakers and quiet bleed can be told apart from the user's own speech.
//
// Everything here runs with the queue's lock held by the caller. Inside it the store, the
// clock and the statistics are each locked alone, never two at once.
#pragma once

#include "src/recording/controller/live_events.h"
#include "src/recording/controller/recording_clock.h"
#include "src/store/notes/notes_store.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::recording {

inline constexpr std::int64_t kNoMark = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kStreamEnded = std::numeric_limits<std::int64_t>::max();

struct LiveLine {
  std::uint8_t stream = 0; // 0 mic, 1 system
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  float confidence = 1.0f;
};

struct StreamStats {
  std::vector<std::uint64_t> lags_ms{};
  std::vector<float> levels_db{};
  std::uint64_t audio_ms = 0;
  std::uint64_t asr_ms = 0;
  std::uint64_t lines = 0;
  std::uint64_t lag_sum_ms = 0;
  std::uint64_t lag_max_ms = 0;
  std::uint32_t guard_dropped = 0;
  std::uint32_t no_speech_windows = 0;
  std::uint32_t level_dropped = 0;
  std::uint32_t split_windows = 0;
};

struct SharedStats {
  std::mutex lock;
  std::array<StreamStats, 2> streams{};
};

struct LevelEntry {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float mean_square = 0.0f;
};

struct SavedSystemLine {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
};

// Inserts one segment: (note id, stream name, start, end, text, confidence) -> id. The store
// by default; a test may put a failing one in its place.
using InsertSegment = std::function<Result<std::int64_t>(
    std::int64_t, std::string_view, std::int64_t, std::int64_t, std::string_view, float)>;
InsertSegment insert_into(std::shared_ptr<store::NotesStore> store);

// Reports an "app_error" of a stage; may be empty.
using ReportStage = std::function<void(std::string_view stage)>;

struct LiveLineQueue {
  std::mutex lock;
  bool system_window_open = false;
  std::int64_t system_window_start_ms = 0;
  std::vector<SavedSystemLine> recent_system{};
  std::array<std::deque<LevelEntry>, 2> levels{}; // mic, system
  std::vector<LiveLine> held_mic{};
  InsertSegment insert;
  LiveSink on_event;
  std::shared_ptr<std::atomic<std::uint64_t>> system_backlog;
  std::shared_ptr<RecordingClock> clock;
  std::shared_ptr<SharedStats> stats;
  std::shared_ptr<std::atomic<std::uint32_t>> save_failures;
  std::int64_t note_id = 0;
  std::int64_t offset_ms = 0;
  std::array<std::int64_t, 2> watermark{0, 0};
  bool system_heard = false;
  bool silence_test = false;
  ReportStage report;
};

// The level histories are trimmed before this point (run ms).
std::int64_t history_horizon(const LiveLineQueue &queue);

void queue_transcript_line(LiveLineQueue &queue, LiveLine line);
void release_mic_lines(LiveLineQueue &queue, std::uint8_t stream, std::int64_t mark);
// Stores one line (one retry) and announces it.
void save_live_line(LiveLineQueue &queue, const LiveLine &line);

} // namespace tessaly::recording
