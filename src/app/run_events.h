// The run-event handler: at Ready it writes "launch_window_shown" and starts the after-show
// work on its own thread; an exit asked for while a meeting is being recorded is held and
// hands over to the quit flow once (the tray module's dialog), and the application's restart
// stops and saves the recording before it goes ahead; at Exit it ends a dictation still under
// way, puts back the sound outputs a dictation silenced, reports the dictated words (waiting a
// bounded time, whatever the cloud does) and removes the "running" marker.
#pragma once

#include "src/app/after_show.h"
#include "src/app/host.h"
#include "src/shell/shell.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tessaly::app {

// The exit code of the shell's restart request.
inline constexpr int kRestartExitCode = 2'147'483'647;

// The quit flow as the run-event handler sees it (an application state). The tray module sets
// `run`, the body of the flow: it runs on its own thread, shows the dialog, stops and saves the
// recording, sets `own_exit` before it asks the shell to exit (that exit then goes ahead), and
// clears `running` when it ends.
struct QuitFlow {
  std::atomic<bool> running{false};
  std::atomic<bool> own_exit{false};
  std::function<void()> run;
};

struct RunEventOptions {
  std::chrono::milliseconds word_report_bound{5'000};
  // How long the exit waits for the dictation controller to end a press still live.
  std::chrono::milliseconds dictation_stop_bound{3'000};
  // How long a restart during a recording waits for the recording controller's Stop answer.
  std::chrono::milliseconds restart_stop_bound{30'000};
  AfterShowOptions after_show{};
};

shell::RunEventHandler make_run_event_handler(std::shared_ptr<AppHost> host,
                                              RunEventOptions options = {});

} // namespace tessaly::app
