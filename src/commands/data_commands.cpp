/*
 * Erases the local stores for one command and switches a flag for another. The delete path looks
 * at the live list on the calling thread to choose between running at once and running on the
 * blocking pool, then looks again inside the body, which goes on to the wipe only when nothing is
 * being recorded. The wipe passes a Status from step to step, and its order decides which failure
 * the page hears. Recording state, stop bound and sweep are optional states, and their absence has
 * a meaning of its own in each place.
 */
#include "src/commands/data_commands.h"

#include "src/commands/handler.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/store/notes/schema.h"
#include "src/store/notes/wipe.h"

#include <thread>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;

constexpr Logger logger{"brevant_desktop::commands"};

// A null state means that nothing can be recording. The lock is held only for this look, so the
// answer may be out of date once it returns.
bool recording(recording::LiveNotes *live) {
  if (live == nullptr) return false;
  std::lock_guard lock(live->lock);
  return !live->ids.empty();
}

// Asks the controller to stop and save, then waits (bounded) for the recording to leave the
// live list, as it does once its audio has been caught up.
bool stop_recording(recording::NotesTx *tx, recording::LiveNotes &live,
                    std::chrono::milliseconds bound) {
  // Taken before the request, so the wait for the controller counts too: with a bound of 30 s and
  // an answer after 20 s, about 10 s remain for the loop.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The result is dropped because the live list decides the outcome; without a sender the loop
  // simply waits for the list to empty.
  if (tx != nullptr) (void)recording::stop_recording_and_wait(*tx, bound);
  while (recording(&live)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

Status delete_declined_corrections(engine::Dictionary &dictionary) {
  fs::path declined;
  {
    // Only the path is copied under the lock; the file is deleted after it is released.
    std::lock_guard lock(dictionary.lock);
    declined = dictionary.file;
  }
  declined.replace_filename("dictionary-declined");
  std::error_code error;
  // `remove` returns false without an error when there was no file, so `!error` makes that a
  // success as well.
  if (fs::remove(declined, error) || !error || error == std::errc::no_such_file_or_directory)
    return {};
  logger.warn("dictionary: could not delete the declined corrections: {}", error.message());
  return fail("Could not delete the declined corrections: {}", error.message());
}

Status wipe_history(store::history::History &history) {
  auto locked = history.lock();
  db::Connection &db = locked.db();
  if (auto begun = db.exec("BEGIN"); !begun) return begun;
  // Both tables go in one transaction, so a failure leaves neither of them half emptied.
  if (auto wiped = db.exec("DELETE FROM dictations; DELETE FROM daily;"); !wiped) {
    (void)db.exec("ROLLBACK");
    return wiped;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    (void)db.exec("ROLLBACK");
    return committed;
  }
  // Runs after the commit: a failure here is reported although the rows are already gone.
  return store::compact_database(db);
}

Status wipe_knowledge(knowledge::Kb &kb) {
  auto locked = kb.lock();
  TRY_VOID(knowledge::clear_knowledge(locked.db()));
  return store::compact_database(locked.db());
}

// The audio goes only with the meetings, under the notes store's lock.
Status wipe_meetings(store::NotesStore &notes, recording::audio_store::AudioStore &audio) {
  auto locked = notes.lock();
  // Returning here leaves the audio folder untouched when the meetings could not be erased.
  if (auto wiped = store::wipe_notes_db(locked.db()); !wiped) return wiped;
  std::error_code error;
  fs::remove_all(audio.folder, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail("{}", error.message());
  return {};
}

} // namespace

bool recording_now(const StateRegistry &states) {
  return recording(states.try_state<recording::LiveNotes>().get());
}

bool stop_recording_first(const StateRegistry &states) {
  const auto live = states.try_state<recording::LiveNotes>();
  // A null state also ends here, so `*live` below is valid.
  if (!recording(live.get())) return true;
  const auto bound = states.try_state<RecordingStopBound>();
  return stop_recording(states.try_state<recording::NotesTx>().get(), *live,
                        bound ? bound->bound : RecordingStopBound{}.bound);
}

Status wipe_local_data(LocalData data) {
  // Kept and returned last, so a later failure takes precedence over this one.
  const Status declined = delete_declined_corrections(data.dictionary);
  if (auto wiped = wipe_history(data.history); !wiped) return wiped;
  if (auto wiped = wipe_knowledge(data.knowledge); !wiped) return wiped;
  const Status meetings = wipe_meetings(data.notes, data.audio);
  // Started even when the meetings step failed, but not after a failed history or knowledge step,
  // which returns earlier.
  if (data.sweep != nullptr && data.sweep->spawn) data.sweep->spawn();
  if (!meetings) return meetings;
  return declined;
}

void delete_all(CommandCall call) {
  auto body = [](const std::shared_ptr<CommandHost> &app,
                 const std::shared_ptr<store::NotesStore> &notes,
                 const std::shared_ptr<recording::audio_store::AudioStore> &audio,
                 const std::shared_ptr<store::history::History> &history,
                 const std::shared_ptr<knowledge::Kb> &kb,
                 const std::shared_ptr<engine::Dictionary> &dictionary) -> Outcome {
    const StateRegistry &states = app->states();
    // Checked again because a recording may have begun or ended since the route was chosen. A
    // refusal here comes before anything is erased.
    if (!stop_recording_first(states)) return refuse(std::string(kStopRecordingFirst));
    const auto sweep = states.try_state<store::ShareRevokeSweep>();
    return null_or_refusal(wipe_local_data({.notes = *notes,
                                            .audio = *audio,
                                            .history = *history,
                                            .knowledge = *kb,
                                            .dictionary = *dictionary,
                                            .sweep = sweep.get()}));
  };
  // Has to be read before `call` is moved from. Without an app there is no live list, and the
  // command runs at once.
  const auto live =
      call.caller.app ? call.caller.app->states().try_state<recording::LiveNotes>() : nullptr;
  const auto params = std::make_tuple(AppHandle{}, StateOf<store::NotesStore>{"store"},
                                      StateOf<recording::audio_store::AudioStore>{"audio"},
                                      StateOf<store::history::History>{"history"},
                                      StateOf<knowledge::Kb>{"knowledge"},
                                      StateOf<engine::Dictionary>{"dictionary"});
  if (!recording(live.get())) {
    std::apply([&](const auto &...param) { run_at_once(std::move(call), body, param...); }, params);
    return;
  }
  // Stopping the recording takes time: off the event loop, answered from the blocking pool.
  blocking_pool().spawn([call = std::move(call), body, params]() mutable {
    std::apply([&](const auto &...param) { detail::run_body(call, body, param...); }, params);
  });
}

// Changes only the shared flag; audio files already stored are not touched.
void set_keep_audio(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool keep, const std::shared_ptr<recording::audio_store::AudioStore> &audio) {
        audio->keep.store(keep);
        return done();
      },
      Arg<bool>{"keep"}, StateOf<recording::audio_store::AudioStore>{"audio"});
}

} // namespace tessaly::commands
