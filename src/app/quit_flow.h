// Quitting never throws away a meeting being recorded: the run-event handler holds back an exit
// asked for while a recording is live and runs this flow on a thread of its own. It asks the
// user whether to stop and save or keep recording; on "Stop and save" it stops the recording,
// waits a bounded time for it to catch up, and exits. Every wait is bounded, so the application
// can always be quit.
#pragma once

#include "src/app/app_host.h"

#include <atomic>
#include <chrono>
#include <stop_token>

namespace tessaly::app {

struct QuitTiming {
  std::chrono::milliseconds stop_reply_wait{30'000}; // for the controller's answer to Stop
  std::chrono::milliseconds catch_up_wait{30'000};   // for the recording to leave the live list
  std::chrono::milliseconds poll{100};
};

// Never on the event loop's thread. `own_exit` is set just before the flow asks the shell to
// exit, so the run-event handler lets that one exit through. `stop` (the application is ending)
// ends every wait of the flow: the wait for the user's answer, which then counts as "Keep
// recording", and the wait for the recording to catch up, after which the flow asks for no
// exit of its own.
void quit_flow(AppHost &host, std::atomic<bool> &own_exit, const QuitTiming &timing = {},
               std::stop_token stop = {});

// Polls every `poll` until no recording is listed, `deadline` has come or `stop` is asked for;
// true when none is listed any more.
bool wait_until_caught_up(AppHost &host, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds poll, std::stop_token stop = {});

} // namespace tessaly::app
