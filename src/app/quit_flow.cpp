// The quit question runs off the event loop: the dialog, the Stop's answer and the catch-up
// polls all block this thread while the loop keeps running the dialog and the exit.
#include "src/app/quit_flow.h"

#include "src/app/tray_menu.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/platform/dialog.h"
#include "src/recording/controller/messages.h"

#include <thread>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

platform::Question quit_question() {
  return {.title = fmt::format("Quit {}?", kProductName),
          .text = "A recording is still running. Stop it and save the notes, or keep recording?",
          .accept = "Stop and save",
          .decline = "Keep recording"};
}

// Sends Stop and waits for the controller's answer, at most `wait`: a controller that never
// answers must not keep the application from quitting.
void stop_recording(AppHost &host, std::chrono::milliseconds wait) {
  const auto tx = host.states().try_state<recording::NotesTx>();
  if (!tx) {
    logger.error("quit: the recording controller's sender is not registered");
    return;
  }
  if (!recording::stop_recording_and_wait(*tx, wait))
    logger.warn("quit: the recording did not answer Stop in {}, going on", format_duration(wait));
}

} // namespace

bool wait_until_caught_up(AppHost &host, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds poll, std::stop_token stop) {
  while (notes_recording(host)) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

void quit_flow(AppHost &host, std::atomic<bool> &own_exit, const QuitTiming &timing,
               std::stop_token stop) {
  const auto dialogs = host.states().try_state<platform::Dialogs>();
  if (!dialogs) {
    logger.error("quit: the dialog service is not registered; the recording goes on");
    return;
  }
  const Result<bool> answer = dialogs->ask(quit_question(), stop);
  if (!answer && !stop.stop_requested())
    logger.error("quit: {}; the recording goes on", answer.error().message);
  if (!answer || !*answer) return;
  show_main_window(host);
  (void)host.emit("quit-saving", nullptr);
  stop_recording(host, timing.stop_reply_wait);
  if (!wait_until_caught_up(host, std::chrono::steady_clock::now() + timing.catch_up_wait,
                            timing.poll, stop)) {
    if (stop.stop_requested()) return; // the application is ending without us
    logger.warn("quit: the recording was still catching up after 30 s, quitting anyway");
  }
  own_exit = true;
  (void)host.with_shell([](shell::Shell &shell) -> Status {
    shell.request_exit(0);
    return {};
  });
}

} // namespace tessaly::app
