// The stop of a recording. On the controller thread `spawn_finish_note` does what must happen
// at once: it ends the recording file, stops the system-audio capture, clears the recording
// flag and stamps the stop time; then a finisher thread joins the workers (everything queued
// is still recognised), reports the streams, marks the note ended with its active length and
// hands the note on to finishing, exactly once. The controller can take a new recording at
// once; the note stays in the live-notes list until its finisher is done.
#pragma once

#include "src/common/unique_function.h"
#include "src/recording/controller/finish_note.h"
#include "src/recording/controller/recording.h"
#include "src/store/notes/listing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tessaly::recording {

struct StoppedRecording {
  std::unique_ptr<Recording> recording;
  std::int64_t stop_time_ms = 0;
  std::uint64_t duration_ms = 0; // active time of this run at the stop
  // The outcome of joining the streams: the note id, or the database error that stopped it.
  Result<std::int64_t> streams = fail("streams not finished");
};

// What the note finisher takes of a stopped recording; the live guard goes with it.
StoppedNote stopped_note(StoppedRecording &stopped);
// The parts of the finisher's services that belong to the recorder: the sweep of notes left
// recording, the slot of a too-short note and the live-answers note.
void add_recorder_parts(FinishServices &finish, const RecorderServices &recorder);

// The finisher threads of the controller; dropping it waits for them.
class NoteFinishers {
public:
  NoteFinishers() = default;
  NoteFinishers(const NoteFinishers &) = delete;
  NoteFinishers &operator=(const NoteFinishers &) = delete;
  ~NoteFinishers() { join_all(); }
  void start(UniqueFunction<void()> body);
  void join_all();

private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void prune_locked();
  std::mutex lock_;
  std::list<Running> running_;
};

std::int64_t spawn_finish_note(std::unique_ptr<Recording> recording, RecorderServices &services,
                               NoteFinishers &finishers);

// Joins the workers, reports the streams and marks the note ended; then queues the meeting's
// speaker pass when it kept its Them audio and has system lines of this run to work on, or
// deletes the audio. The note id.
Result<std::int64_t> finish_recording_streams(Recording &recording, std::int64_t stop_time_ms,
                                              std::uint64_t duration_ms,
                                              const RecorderServices &services);

// A line of the "system" stream starting at or after `offset_ms` (this run's lines).
bool has_system_line_since(const store::FullNote &note, std::int64_t offset_ms);

} // namespace tessaly::recording
