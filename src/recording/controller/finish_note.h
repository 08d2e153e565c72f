// The end of every recording, meeting or quick voice note, on its note-finisher thread once
// the streams are joined: it reports how the recording went and decides what becomes of the
// note.
//
//   prepared meeting with no lines      -> put back to 'prepared'           "note-finished"
//   new meeting, < 20 s and < 10 words,
//   no typed notes                      -> "note-too-short", up to 5 s for the user to keep
//                                          it: kept -> "note-finished" and its notes written
//                                          after the queued speaker pass; not kept -> deleted
//                                          with its audio (to-dos kept)  "note-discarded"
//                                          (a note that could not be read again or deleted
//                                          stays, "note-finished"); every short note waits
//                                          its own full time, whatever ends meanwhile
//   anything else                       -> handed to the live cleanup, which writes its notes
//                                          "note-finished"
//   streams could not be finished       -> "notes-notice"; the note is closed by the sweep of
//                                          notes left recording and its notes are written
//
// Every message to the live cleanup names its note, so the cleanup ignores one for another
// note. What the finisher reaches of the rest of the program comes in as `FinishServices`;
// an empty callback does nothing.
#pragma once

#include "src/cloud/metrics/metric.h"
#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/common/unique_function.h"
#include "src/platform/power.h"
#include "src/recognition/speech_model.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/notice.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::recording {

inline constexpr std::int64_t kShortNoteMs = 20'000;
inline constexpr std::size_t kShortNoteWords = 10;
inline constexpr std::chrono::seconds kKeepShortNoteWait{5};
inline constexpr std::string_view kNotFinishedCleanly = recording::kNotFinished.text;

// What the finisher takes of the stopped recording.
struct StoppedNote {
  std::int64_t note_id = 0;
  // The outcome of joining the streams and marking the note ended: the note id, or the error.
  Result<std::int64_t, std::string> streams = tl::unexpected(std::string("not finished"));
  std::uint64_t duration_ms = 0; // active time of this run at the stop
  std::int64_t offset_ms = 0;    // where this run's lines start in the note
  bool quick = false;            // a quick voice note
  bool continues_note = false;   // a resumed note
  bool prepared = false;         // a prepared meeting started for the first time
  engine::Engine engine = engine::Engine::Parakeet;
  platform::BatteryReading battery_at_start{}; // taken as the recording started
  // Stops the recording's memory sampler and gives its peak in bytes (none when it failed).
  UniqueFunction<std::optional<std::uint64_t>()> stop_memory_sampler{};
  // Takes the note out of the live-notes list (its live guard).
  UniqueFunction<void()> forget_live_note{};
};

enum class CleanupEnd : std::uint8_t {
  Finish, // the recording stopped and its note is kept: flush the lines, write the notes
  Cancel, // the note is dropped or put back: no notes
};

// The "note_recorded" measurement of one run (the words of its lines are counted by the
// callee).
struct RecordedRun {
  std::int64_t note_id = 0;
  std::int64_t offset_ms = 0;
  bool quick = false;
  std::uint64_t duration_ms = 0;
  bool live_answers = false;
};

using KeepSignal = std::monostate;

struct FinishServices {
  std::shared_ptr<store::NotesStore> store{};
  std::shared_ptr<audio_store::AudioStore> audio{};
  std::function<void(std::string_view event, const Json &payload)> emit{};
  std::function<void(engine::Engine, const cloud::Metric &)> report_metric{};
  std::function<void(engine::Engine, const RecordedRun &)> report_note_recorded{};
  std::function<void(CleanupEnd, std::int64_t note_id)> end_cleanup{};
  // The battery now, for its drain over the recording; none: no reading.
  std::function<platform::BatteryReading()> battery_now{};
  // Puts the tray's recording entry back to its idle text.
  std::function<void()> tray_idle{};
  // Closes the notes still 'recording' whose recorder has gone; their ids.
  std::function<std::vector<std::int64_t>()> close_notes_left_recording{};
  // Writes the notes of a note closed by that sweep (outputs only).
  std::function<void(std::int64_t note_id)> finalize_recovered{};
  // Writes the notes of a kept short note once the speaker passes queued before it have run.
  std::function<void(std::int64_t note_id)> finish_kept_note{};
  // The slot of the too-short note waiting for the user: place drops a sender for another
  // note; clear empties it only while it still holds this note.
  std::function<void(std::int64_t note_id, Sender<KeepSignal> keep)> place_short_note{};
  std::function<void(std::int64_t note_id)> clear_short_note{};
  // Whether live answers were started during this note (and forgets it).
  std::function<bool(std::int64_t note_id)> take_live_answers{};
  // Waits for the user's keep; true when it came. Default: up to 5 s.
  std::function<bool(Receiver<KeepSignal> &keep)> wait_for_keep{};
};

enum class FinishOutcome : std::uint8_t {
  Finished,        // handed to note finishing ("note-finished")
  PutBack,         // a prepared meeting without lines is prepared again ("note-finished")
  Kept,            // too short, kept by the user ("note-finished")
  Discarded,       // too short, deleted ("note-discarded")
  FinishedQuietly, // too short, prepared again meanwhile ("note-finished")
  Left,            // too short, but it could not be read again or deleted: it stays
                   // ("note-finished")
  Failed,          // the streams could not be finished ("notes-notice")
};

// The finisher's body after the streams are joined; the outcome is for tests and logs.
FinishOutcome finish_note(StoppedNote stopped, const FinishServices &services);

// A quick voice note discarded with Esc, once its workers are joined: its rows (to-dos kept;
// a failure is logged as "notes: could not delete the discarded memo: {}") and every audio
// file of the note.
void delete_discarded_memo(store::NotesStore &store, const audio_store::AudioStore &audio,
                           std::int64_t note_id);

} // namespace tessaly::recording
