#include "src/app/run_events.h"

#include "src/app/quit_flow.h"
#include "src/app/tray_menu.h"
#include "src/cloud/perf/perf.h"
#include "src/commands/running_marker.h"
#include "src/common/log.h"
#include "src/common/paths.h"
#include "src/common/thread_pool.h"
#include "src/devices/output_endpoints.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/dictation/controller/start.h"
#include "src/platform/clipboard.h"
#include "src/platform/dialog.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"

#include <future>
#include <optional>
#include <thread>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

bool recording_now(AppHost &host) {
  const auto live = host.states().try_state<recording::LiveNotes>();
  if (!live) return false;
  std::lock_guard lock(live->lock);
  return !live->ids.empty();
}

// The exit asked for (`code`) goes ahead once the recording controller has answered Stop or
// `stop_bound` has passed, so the recording is saved first; with a `catch_up_poll`, it also
// waits until the recording has caught up, within the same bound.
void exit_after_stop(AppHost &host, shell::Shell &shell, QuitFlow &quit, int code,
                     std::chrono::milliseconds stop_bound,
                     std::optional<std::chrono::milliseconds> catch_up_poll) {
  const auto deadline = std::chrono::steady_clock::now() + stop_bound;
  if (const auto tx = host.states().try_state<recording::NotesTx>();
      tx && !recording::stop_recording_and_wait(*tx, stop_bound))
    logger.warn("quit: the recording did not stop in time; exiting anyway");
  if (catch_up_poll &&
      !wait_until_caught_up(host, deadline, *catch_up_poll, quit.stop.get_token()) &&
      !quit.stop.stop_requested())
    logger.warn("quit: the recording was still catching up at the session's end, quitting "
                "anyway; its notes are finished at the next start");
  quit.own_exit = true;
  host.post_to_main([&shell, code] { shell.request_exit(code); });
}

void on_exit_requested(AppHost &host, shell::Shell &shell, shell::RunEvent &event,
                       const RunEventOptions &options) {
  const auto quit = host.states().try_state<QuitFlow>();
  if (quit && quit->own_exit.exchange(false)) return;
  if (!recording_now(host) || (event.session_end && !quit)) return;
  event.prevent_exit = true;
  if (!quit) return;
  if (event.session_end) {
    // Nobody answers a question at a session's end: one that is open goes, and the recording
    // is stopped and saved without one.
    if (quit->ending.exchange(true)) return;
    quit->stop.request_stop();
    if (const auto dialogs = host.states().try_state<platform::Dialogs>()) dialogs->close_open();
    host.own_before_states(std::thread([&host, &shell, quit, options] {
      exit_after_stop(host, shell, *quit, 0, options.session_end_save_bound, options.catch_up_poll);
    }));
    return;
  }
  if (quit->running.exchange(true)) return; // one flow at a time; no second dialog
  if (event.exit_code == kRestartExitCode) {
    host.own_before_states(std::thread([&host, &shell, quit, bound = options.restart_stop_bound] {
      exit_after_stop(host, shell, *quit, kRestartExitCode, bound, std::nullopt);
      quit->running = false;
    }));
    return;
  }
  if (!quit->run) {
    logger.warn("quit: no quit dialog to ask whether to save the recording; staying open");
    quit->running = false;
    return;
  }
  host.own_before_states(std::thread(quit->run));
}

void report_words_bounded(AppHost &host, std::chrono::milliseconds bound) {
  if (const auto words = host.states().try_state<dictation::WordCountReport>())
    dictation::report_words_within(*words, bound);
}

void on_exit(AppHost &host, const RunEventOptions &options) {
  // A question still open would keep its asker, and with it the end, waiting for ever.
  if (const auto quit = host.states().try_state<QuitFlow>()) quit->stop.request_stop();
  if (const auto dialogs = host.states().try_state<platform::Dialogs>()) dialogs->close_open();
  // A dictation still under way ends first and gives back what it silenced; once its controller
  // has stopped nothing can silence an output again, and what is left is put back here.
  if (const auto dictation = host.states().try_state<dictation::DictationRuntime>();
      dictation && !dictation::stop_dictation(*dictation, options.dictation_stop_bound))
    logger.warn("quit: the dictation did not stop in {}, going on",
                format_duration(options.dictation_stop_bound));
  if (const auto outputs = host.states().try_state<devices::system_audio::EndpointRestores>())
    outputs->restore_outputs();
  // After the dictation's end, so no paste changes the clipboard any more: what it holds for
  // the user outlives us.
  if (const auto clipboard = host.states().try_state<platform::Clipboard>())
    if (auto kept = clipboard->keep_after_exit(); !kept)
      logger.warn("clipboard: the user's content is not kept after the exit: {}",
                  kept.error().message);
  report_words_bounded(host, options.word_report_bound);
  if (const auto roaming = roaming_data_dir()) commands::clear_running_marker(*roaming);
  release_tray(host);
}

} // namespace

shell::RunEventHandler make_run_event_handler(std::shared_ptr<AppHost> host,
                                              RunEventOptions options) {
  return [host = std::move(host), options = std::move(options)](shell::Shell &shell,
                                                                shell::RunEvent &event) {
    switch (event.kind) {
    case shell::RunEventKind::Ready:
      cloud::perf::log_perf_mark("launch_window_shown");
      host->own_before_states(std::thread([host = host.get(), after_show = options.after_show] {
        run_after_show_work(*host, after_show);
      }));
      break;
    case shell::RunEventKind::ExitRequested: on_exit_requested(*host, shell, event, options); break;
    case shell::RunEventKind::Exit: on_exit(*host, options); break;
    }
  };
}

} // namespace tessaly::app
