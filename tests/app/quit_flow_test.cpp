// Quitting during a recording, over the headless shell with scripted answers to the question:
// nothing recorded exits at once; "Keep recording" changes nothing; "Stop and save" stops, waits
// a bounded time for the recording and exits even when the controller never answers.
#include "src/app/quit_flow.h"
#include "src/commands/neighbours.h"
#include "src/platform/fake/fake_dialogs.h"
#include "src/shell/headless_shell.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using shell::Json;

config::ShellContext context() {
  auto built = config::build_app_context({});
  EXPECT_TRUE(built) << built.error().message;
  return std::move(*built);
}

struct Quitting {
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  shell::HeadlessShell shell{shell::ShellBuilder{}, context()};
  std::shared_ptr<platform::fake::FakeDialogs> dialogs =
      std::make_shared<platform::fake::FakeDialogs>();
  std::shared_ptr<commands::LiveNotes> live = std::make_shared<commands::LiveNotes>();
  std::shared_ptr<app::QuitFlowState> state = std::make_shared<app::QuitFlowState>();
  Receiver<commands::NotesMsg> controller;

  Quitting() {
    host->bind(shell);
    auto [tx, rx] = make_channel<commands::NotesMsg>();
    controller = std::move(rx);
    host->states().manage(std::make_shared<commands::NotesTx>(commands::NotesTx{tx}));
    host->states().manage(std::shared_ptr<platform::Dialogs>(dialogs));
    host->states().manage(live);
    state->timing = {.stop_reply_wait = 50ms, .catch_up_wait = 200ms, .poll = 5ms};
    host->states().manage(state);
    // The run-event handler's part: an exit request goes through the hold.
    shell.start([host = host.get()](shell::Shell &, shell::RunEvent &e) {
      if (e.kind == shell::RunEventKind::ExitRequested)
        e.prevent_exit = app::hold_exit_for_recording(*host, e.exit_code);
    });
    EXPECT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "quit-saving"}}));
  }
  ~Quitting() { host->unbind(); }

  void recording(std::int64_t id) {
    std::lock_guard lock(live->lock);
    live->ids.push_back(id);
  }
  void wait_for_flow_end() {
    while (state->running)
      std::this_thread::sleep_for(1ms);
  }
  std::size_t quit_saving_events() const {
    const auto d = shell.delivered();
    return static_cast<std::size_t>(
        std::count_if(d.begin(), d.end(), [](const auto &e) { return e.event == "quit-saving"; }));
  }
};

TEST(QuitFlow, NothingRecordedOrARestartExitsAtOnceWithoutAQuestion) {
  Quitting q;
  q.shell.request_exit(0);
  EXPECT_EQ(q.shell.exit_code(), 0);

  Quitting r;
  r.recording(7);
  r.shell.request_exit(app::kRestartExitCode);
  EXPECT_EQ(r.shell.exit_code(), app::kRestartExitCode);
  EXPECT_TRUE(r.dialogs->asked().empty());
}

TEST(QuitFlow, KeepRecordingChangesNothingAndTwoQuickQuitsAskOnce) {
  Quitting q;
  q.recording(7);
  q.dialogs->hold();
  q.shell.request_exit(0);
  q.shell.request_exit(0);
  q.dialogs->wait_for_questions(1);
  q.dialogs->answer(false);
  q.dialogs->release();
  q.wait_for_flow_end();
  ASSERT_EQ(q.dialogs->asked().size(), 1u);
  const platform::Question asked = q.dialogs->asked()[0];
  EXPECT_EQ(asked.title, "Quit Tessaly?");
  EXPECT_EQ(asked.text,
            "A recording is still running. Stop it and save the notes, or keep recording?");
  EXPECT_EQ(asked.accept, "Stop and save");
  EXPECT_EQ(asked.decline, "Keep recording");
  EXPECT_FALSE(q.shell.exit_code());
  EXPECT_EQ(q.quit_saving_events(), 0u);
  EXPECT_FALSE(q.controller.try_recv());

  // A later quit asks again.
  q.shell.request_exit(0);
  q.wait_for_flow_end();
  EXPECT_EQ(q.dialogs->asked().size(), 2u);
}

TEST(QuitFlow, StopAndSaveExitsOnceTheRecordingCaughtUp) {
  Quitting q;
  q.recording(7);
  ASSERT_TRUE(q.shell.hide_window("main"));
  q.dialogs->answer(true);
  // The controller answers the Stop and the recording leaves the live list.
  std::thread controller([&] {
    auto msg = q.controller.recv();
    ASSERT_TRUE(msg && std::holds_alternative<commands::notes_msg::Stop>(*msg));
    {
      std::lock_guard lock(q.live->lock);
      q.live->ids.clear();
    }
    (void)std::get<commands::notes_msg::Stop>(*msg).done.send(true);
  });
  q.shell.request_exit(0);
  controller.join();
  q.wait_for_flow_end();
  EXPECT_EQ(q.shell.exit_code(), 0);
  EXPECT_EQ(q.quit_saving_events(), 1u);
  EXPECT_TRUE(q.shell.window("main")->visible);
  EXPECT_EQ(q.shell.window("main")->focus_requests, 1);
}

TEST(QuitFlow, StopAndSaveStillExitsWhenTheControllerNeverAnswers) {
  testing::LogCapture log;
  Quitting q;
  q.recording(7);
  q.dialogs->answer(true);
  q.shell.request_exit(0); // the controller gets Stop and keeps it unanswered
  q.wait_for_flow_end();
  EXPECT_EQ(q.shell.exit_code(), 0);
  EXPECT_TRUE(q.controller.try_recv()); // the Stop, still held
  const auto warnings = log.messages(LogLevel::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "quit: the recording was still catching up after 30 s, quitting anyway"),
            warnings.end());
}

} // namespace
} // namespace tessaly
