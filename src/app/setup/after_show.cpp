/*
 * Runs a fixed sequence of start-up jobs against the states registered with the host, passing over
 * jobs whose state is missing. What must outlive the call is handed over: threads go to
 * `host.own`, timers and other holders go to the state registry, and the digest is built on the
 * main thread. The sign-in load comes first because it needs no data folder; unless both folders
 * resolve, nothing after it runs. Near the end the thread may wait for the notes store's lock,
 * which holds back the sweeps started after it.
 */
#include "src/app/setup/after_show.h"

#include "src/app/audio_purge.h"
#include "src/app/settings_store.h"
#include "src/app/states.h"
#include "src/cloud/auth/auth_state.h"
#include "src/common/log.h"
#include "src/common/paths.h"
#include "src/common/timer.h"
#include "src/dictation/base/events.h"
#include "src/finishing/finalize/finalize.h"
#include "src/knowledge/index/indexing.h"
#include "src/platform/notifier.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/store/history/history.h"
#include "src/store/notes/share_revoke_sweep.h"
#include "src/store/notes/transcript_index.h"
#include "src/store/todo_digest/digest.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;

constexpr Logger logger{"brevant_desktop"};

// What the after-show work started that must stop with the application: the history purge's
// timer and the to-do digest's thread, which go before the stores they hold.
struct AfterShowWork {
  std::shared_ptr<store::history::History> history;
  // Members are destroyed in reverse order, so the timer must stay declared after the history it
  // works on.
  Timer history_purge;
};

struct TodoDigestRun {
  std::shared_ptr<NotesStore> notes;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<SettingsStore> settings;
  std::unique_ptr<store::todo_digest::DigestThread> thread; // last: it goes first
};

// `AuthChanged` goes out only after the load call has returned, so its receiver does not act on
// the state from before the load. Without a dictation sender the load still runs.
void load_sign_in_on_start(std::shared_ptr<cloud::auth::AuthState> auth,
                           std::shared_ptr<dictation::DictationTx> dictation) {
  cloud::auth::load_saved_sign_in(*auth);
  if (dictation) (void)dictation->sender.send(dictation::dictation_event::AuthChanged{});
}

// `notes` must not be null, as it is dereferenced unchecked. The digest is given the objects
// behind the pointers, so `run` keeps them alive and is itself registered as a state; with no
// notifier, nothing is started or registered.
void start_todo_digest(AppHost &host, std::shared_ptr<NotesStore> notes, fs::path roaming) {
  auto run = std::make_shared<TodoDigestRun>();
  run->notes = std::move(notes);
  run->notifier = host.states().try_state<platform::Notifier>();
  run->settings = host.states().try_state<SettingsStore>();
  if (!run->notifier) return;
  run->thread =
      std::make_unique<store::todo_digest::DigestThread>(store::todo_digest::DigestServices{
          .store = *run->notes,
          .notifier = *run->notifier,
          .enabled =
              [settings = run->settings] {
                // Read at each call, so a changed setting counts without a restart. A missing
                // store and an unset key both arrive as null; otherwise the pointer refers to this
                // local, which must outlast the call.
                const auto value = settings ? settings->get("todoDigest") : std::nullopt;
                return store::todo_digest::digest_enabled_from_setting(value ? &*value : nullptr);
              },
          .day_file = roaming / "todo-digest-day",
      });
  host.states().manage(run);
}

// The opener holds the store's lock from before setup went on until the file is in place and
// the unfinished notes are listed; taking the lock once waits for it.
std::vector<std::int64_t> take_unfinished_notes(NotesStore &notes, UnfinishedNotes &unfinished) {
  { auto opened = notes.lock(); }
  std::lock_guard lock(unfinished.lock);
  // Leaves the list empty, so each id is handed out once: with 4 and 9 listed, the first call
  // returns both and a second returns none.
  return std::exchange(unfinished.ids, {});
}

} // namespace

void run_after_show_work(AppHost &host, const AfterShowOptions &options) {
  const auto started = std::chrono::steady_clock::now();
  StateRegistry &states = host.states();

  if (auto auth = states.try_state<cloud::auth::AuthState>())
    host.own(std::thread(load_sign_in_on_start, std::move(auth),
                         states.try_state<dictation::DictationTx>()));

  const auto local = local_data_dir();
  const auto roaming = roaming_data_dir();
  if (!local || !roaming) {
    // When both folders failed, the local one's error is the one logged.
    logger.warn("startup: the data folders could not be resolved ({}); the audio purge, the "
                "digest and the unfinished notes wait for the next launch",
                (!local ? local : roaming).error().message);
    return;
  }

  const auto purge_started = std::chrono::steady_clock::now();
  auto audio = states.try_state<recording::audio_store::AudioStore>();
  if (audio) {
    // The first purge runs on this thread, before the loop that repeats it is started.
    purge_store_audio(*audio, AudioClock::now());
    host.own(start_audio_purge_loop(audio));
  }
  // With an error code passed in, a folder that cannot be removed does not throw and end the
  // remaining work.
  std::error_code ignored;
  fs::remove_all(*local / "diarize", ignored);
  logger.debug("startup: {} took {}", "audio purge",
               format_duration(std::chrono::steady_clock::now() - purge_started));

  if (auto history = states.try_state<store::history::History>()) {
    auto work = std::make_shared<AfterShowWork>();
    work->history = history;
    // The pointer is moved away here, so the copy kept in `work` has to be made first.
    work->history_purge = store::history::start_history_purge(std::move(history));
    states.manage(work);
  }

  auto notes = states.try_state<NotesStore>();
  // A file whose lines were written before it had the transcript index gets it indexed here,
  // a step at a time; the searches scan until it is whole.
  if (notes) states.manage(std::make_shared<store::TranscriptIndexBuild>(notes));
  // The lambda may run after this function has returned, so it holds its own copies of the store
  // pointer and the folder; the host is held by reference and must still exist then.
  if (notes)
    host.post_to_main(
        [&host, notes, folder = *roaming] { start_todo_digest(host, notes, folder); });

  if (auto unfinished = states.try_state<UnfinishedNotes>(); notes && unfinished) {
    auto finish = options.finish_note;
    if (!finish) {
      finish = [finisher = states.try_state<finishing::Finisher>()](std::int64_t id) {
        if (finisher) finishing::spawn_note_finalize_task(finisher, id);
      };
    }
    // The list is taken once, before the first pass, and that call can block until the store's
    // lock is free.
    for (const std::int64_t id : take_unfinished_notes(*notes, *unfinished)) {
      logger.info("notes: note {} was left unfinished; writing its notes again", id);
      finish(id);
    }
  }

  // `spawn` is tested as well because calling an empty std::function throws.
  if (auto sweep = states.try_state<store::ShareRevokeSweep>(); sweep && sweep->spawn)
    sweep->spawn();

  knowledge::start_meeting_sweep(states);

  logger.debug("startup: after-show work done in {}",
               format_duration(std::chrono::steady_clock::now() - started));
}

} // namespace tessaly::app
