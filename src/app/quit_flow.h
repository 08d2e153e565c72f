// Quitting never throws away a meeting being recorded: an exit asked for while a recording is
// live is held back, and a thread of its own asks the user whether to stop and save or keep
// recording. On "Stop and save" it stops the recording, waits a bounded time for it to catch
// up, and exits. Every wait is bounded, so the application can always be quit.
#pragma once

#include "src/app/host.h"

#include <atomic>
#include <chrono>
#include <stop_token>

namespace tessaly::app {

// The exit code of the shell's own restart, which is never held back.
inline constexpr int kRestartExitCode = 2'147'483'647;

struct QuitTiming {
  std::chrono::milliseconds stop_reply_wait{30'000}; // for the controller's answer to Stop
  std::chrono::milliseconds catch_up_wait{30'000};   // for the recording to leave the live list
  std::chrono::milliseconds poll{100};
};

// Registered by setup; one quit flow at most at a time.
struct QuitFlowState {
  std::atomic<bool> running{false};
  std::atomic<bool> own_exit{false}; // set by the flow just before it asks to exit
  QuitTiming timing;
};

// For the run-event handler's ExitRequested: true when the exit must be prevented. It goes
// ahead when nothing is recorded, for a restart, and for the quit flow's own request;
// otherwise the flow is started on a thread the handle owns unless one runs already.
bool hold_exit_for_recording(AppHost &host, int exit_code);

// The flow itself, on its own thread (never the event loop's).
void quit_flow(AppHost &host, std::stop_token stop = {});

} // namespace tessaly::app
