// The quit question runs off the event loop: the dialog, the Stop's answer and the catch-up
// polls all block this thread while the loop keeps running the dialog and the exit.
#include "src/app/quit_flow.h"

#include "src/commands/neighbours.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/platform/dialog.h"

#include <thread>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

bool recordings_live(AppHost &host) {
  const auto live = host.states().try_state<commands::LiveNotes>();
  if (!live) return false;
  std::lock_guard lock(live->lock);
  return !live->ids.empty();
}

platform::Question quit_question() {
  return {.title = fmt::format("Quit {}?", kProductName),
          .text = "A recording is still running. Stop it and save the notes, or keep recording?",
          .accept = "Stop and save",
          .decline = "Keep recording"};
}

// Sends Stop and waits for the controller's answer, at most `wait`: a controller that never
// answers must not keep the application from quitting.
void stop_recording(AppHost &host, std::chrono::milliseconds wait) {
  const auto tx = host.states().try_state<commands::NotesTx>();
  if (!tx) {
    logger.error("quit: the recording controller's sender is not registered");
    return;
  }
  auto [done_tx, done_rx] = make_channel<bool>();
  if (!tx->sender.send(commands::notes_msg::Stop{std::move(done_tx)})) return;
  if (!done_rx.recv_for(wait) && !done_rx.closed())
    logger.warn("quit: the recording did not answer Stop in {}, going on", format_duration(wait));
}

void wait_for_catch_up(AppHost &host, const QuitTiming &timing) {
  const auto began = std::chrono::steady_clock::now();
  while (recordings_live(host)) {
    if (std::chrono::steady_clock::now() - began >= timing.catch_up_wait) {
      logger.warn("quit: the recording was still catching up after 30 s, quitting anyway");
      return;
    }
    std::this_thread::sleep_for(timing.poll);
  }
}

} // namespace

bool hold_exit_for_recording(AppHost &host, int exit_code) {
  const auto state = host.states().try_state<QuitFlowState>();
  if (!state || exit_code == kRestartExitCode || !recordings_live(host)) return false;
  if (state->own_exit.load()) return false;
  if (!state->running.exchange(true))
    host.own(std::jthread([&host](std::stop_token stop) { quit_flow(host, std::move(stop)); }));
  return true;
}

void quit_flow(AppHost &host, std::stop_token stop) {
  const auto state = host.states().try_state<QuitFlowState>();
  const auto dialogs = host.states().try_state<platform::Dialogs>();
  if (!state || !dialogs) {
    logger.error("quit: the dialog service is not registered; the recording goes on");
    if (state) state->running = false;
    return;
  }
  const Result<bool> answer = dialogs->ask(quit_question(), stop);
  if (!answer) logger.error("quit: {}; the recording goes on", answer.error().message);
  if (answer && *answer) {
    (void)host.show_window("main");
    (void)host.focus_window("main");
    (void)host.emit("quit-saving", nullptr);
    stop_recording(host, state->timing.stop_reply_wait);
    wait_for_catch_up(host, state->timing);
    state->own_exit = true;
    (void)host.with_shell([](shell::Shell &shell) -> Status {
      shell.request_exit(0);
      return {};
    });
  }
  state->running = false;
}

} // namespace tessaly::app
