// The run-event handler: at Ready it writes "launch_window_shown" and starts the after-show
// work on its own thread; an exit asked for while a meeting is being recorded is held and
// hands over to the quit flow once (the tray module's dialog), while the application's restart
// and the session's end (a signal, when nobody is there to answer) stop and save the recording
// without asking, within a bound, before they go ahead; at Exit it closes a question still
// open and ends the quit flow's waits, ends a dictation still under way, puts back the sound
// outputs a dictation silenced, reports the dictated words (waiting a bounded time, whatever
// the cloud does), removes the "running" marker and lets go of the tray's GTK objects on the
// loop's own thread.
#pragma once

#include "src/app/app_host.h"
#include "src/app/setup/after_show.h"
#include "src/shell/shell.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace tessaly::app {

// The exit code of the shell's restart request.
inline constexpr int kRestartExitCode = 2'147'483'647;

// The quit flow as the run-event handler sees it (an application state). The tray module sets
// `run`, the body of the flow: it runs on its own thread, shows the dialog, stops and saves the
// recording, sets `own_exit` before it asks the shell to exit (that exit then goes ahead), and
// clears `running` when it ends. `stop` is asked for when the application ends (and at a
// session's end, which needs no answer): the flow's waits end at once. `ending` is set while a
// session's end stops the recording.
struct QuitFlow {
  std::atomic<bool> running{false};
  std::atomic<bool> own_exit{false};
  std::atomic<bool> ending{false};
  std::stop_source stop;
  std::function<void()> run;
};

// At a session's end (logout, shutdown, `kill`) the recording is stopped and saved without a
// question and the application then exits, also when the recording has not caught up by then:
// the session manager kills what is still running after a while (90 s by systemd's default,
// less on some desktops), and a user logging out waits for us. Ten seconds answer the Stop,
// finish the recording file and let a short transcription backlog drain; a note whose
// finishing is cut short is finished at the next start.
inline constexpr std::chrono::milliseconds kSessionEndSaveBound{10'000};

struct RunEventOptions {
  std::chrono::milliseconds word_report_bound{5'000};
  // How long the exit waits for the dictation controller to end a press still live.
  std::chrono::milliseconds dictation_stop_bound{3'000};
  // How long a restart during a recording waits for the recording controller's Stop answer.
  std::chrono::milliseconds restart_stop_bound{30'000};
  // How long a session's end waits for the Stop answer and the catching up together.
  std::chrono::milliseconds session_end_save_bound{kSessionEndSaveBound};
  std::chrono::milliseconds catch_up_poll{100};
  AfterShowOptions after_show{};
};

shell::RunEventHandler make_run_event_handler(std::shared_ptr<AppHost> host,
                                              RunEventOptions options = {});

} // namespace tessaly::app
