// The recording session of one run: the note put into 'recording' (a new note, a prepared one
// started in place, or an earlier one resumed after a "[Resumed]" line), the shared state of
// the run (clock, the two stream feeds, statistics, line queue, transcriber) and one
// transcription worker per stream that has a detector: the microphone always, the system
// audio in a meeting. Dropping the feeds closes the workers' queues; they drain and end.
#pragma once

#include "src/common/result.h"
#include "src/engine/vad.h"
#include "src/recognition/speech_model.h"
#include "src/recording/call/participants.h"
#include "src/recording/controller/intake.h"
#include "src/recording/controller/line_queue.h"
#include "src/recording/controller/transcribe.h"
#include "src/store/notes/notes_store.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tessaly::recording {

inline constexpr std::string_view kResumedLine = "[Resumed]";

struct RecordingSession {
  RecordingSession() = default;
  RecordingSession(const RecordingSession &) = delete;
  RecordingSession &operator=(const RecordingSession &) = delete;
  ~RecordingSession();

  std::array<std::shared_ptr<StreamFeed>, 2> feeds; // mic, system
  std::vector<std::thread> workers;                 // in stream order
  std::shared_ptr<RecordingClock> clock;
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<SharedStats> stats;
  std::shared_ptr<std::atomic<std::uint32_t>> save_failures;
  std::shared_ptr<std::atomic<std::uint32_t>> transcribe_panics;
  // What the call's participants watcher keeps current: the people on the call other than the
  // user, and whether the meeting application shows nobody at all.
  std::shared_ptr<call::SharedNames> people = std::make_shared<call::SharedNames>();
  std::shared_ptr<std::atomic<bool>> no_one_seen = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LiveLineQueue> queue;
  std::shared_ptr<LiveTranscriber> transcriber;
  std::int64_t note_id = 0;
  std::int64_t offset_ms = 0;
  std::int64_t started_at_ms = 0;
  bool memo = false;
  bool resumed = false;
  bool prepared = false;
  engine::Engine engine = engine::Engine::Parakeet;
};

struct SessionInputs {
  std::shared_ptr<recognition::SpeechModel> model;
  std::array<std::unique_ptr<engine::SpeechDetector>, 2> detectors; // mic, system
  std::shared_ptr<store::NotesStore> store;
  std::int64_t started_at = 0; // Unix ms
  LiveSink sink;
  recognition::TranscribeOptions options;
  bool quick_note = false;
  std::optional<std::int64_t> note_id;
  MonoNow now = [] { return MonoClock::now(); };
  InsertSegment insert; // empty: the store
  ReportStage report;
  // Runs with the store still locked once the note is 'recording', so that a sweep of notes
  // left recording (which takes the store's lock too) can never see it outside the live list.
  std::function<void(std::int64_t note_id)> on_recording;
};

// Joins the workers after closing their queues: what was queued is still recognised.
void join_session_workers(RecordingSession &session);

Result<std::unique_ptr<RecordingSession>> start_transcription_worker(SessionInputs inputs);

} // namespace tessaly::recording
