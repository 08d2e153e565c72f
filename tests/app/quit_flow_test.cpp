// The quit flow during a recording, over the headless shell with scripted answers to the
// question: "Keep recording" changes nothing; "Stop and save" stops, waits a bounded time for
// the recording and exits even when the controller never answers.
#include "src/app/quit_flow.h"
#include "src/app/tray_menu.h"
#include "src/platform/fake/fake_dialogs.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/shell/headless_shell.h"
#include "tests/app/declared_events.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using shell::Json;

struct Quitting {
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  shell::HeadlessShell shell{shell::ShellBuilder{}, tessaly::testing::default_shell_context()};
  std::shared_ptr<platform::fake::FakeDialogs> dialogs =
      std::make_shared<platform::fake::FakeDialogs>();
  std::shared_ptr<recording::LiveNotes> live = std::make_shared<recording::LiveNotes>();
  std::atomic<bool> own_exit{false};
  app::QuitTiming timing{.stop_reply_wait = 50ms, .catch_up_wait = 200ms, .poll = 5ms};
  Receiver<recording::NotesMsg> controller;

  Quitting() {
    host->bind(shell);
    auto [tx, rx] = make_channel<recording::NotesMsg>();
    controller = std::move(rx);
    host->states().manage(std::make_shared<recording::NotesTx>(recording::NotesTx{tx}));
    host->states().manage(std::shared_ptr<platform::Dialogs>(dialogs));
    host->states().manage(live);
    // The run-event handler's part: during a recording only the flow's own exit goes ahead.
    shell.start([this](shell::Shell &, shell::RunEvent &e) {
      if (e.kind == shell::RunEventKind::ExitRequested)
        e.prevent_exit = !own_exit.exchange(false) && app::notes_recording(*host);
    });
    EXPECT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "quit-saving"}}));
  }
  ~Quitting() { host->unbind(); }

  void recording(std::int64_t id) {
    std::lock_guard lock(live->lock);
    live->ids.push_back(id);
  }
  void run_flow() { app::quit_flow(*host, own_exit, timing); }
  std::size_t quit_saving_events() const {
    const auto d = tessaly::testing::declared_deliveries(shell);
    return static_cast<std::size_t>(
        std::count_if(d.begin(), d.end(), [](const auto &e) { return e.event == "quit-saving"; }));
  }
};

TEST(QuitFlow, KeepRecordingChangesNothingAndALaterQuitAsksAgain) {
  Quitting q;
  q.recording(7);
  q.dialogs->answer(false);
  q.run_flow();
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
  EXPECT_FALSE(q.own_exit);

  // No answer at all (the loop went) is "Keep recording" too.
  q.dialogs->answer(fail("dialog: the question was never answered"));
  q.run_flow();
  q.run_flow();
  EXPECT_EQ(q.dialogs->asked().size(), 3u);
  EXPECT_FALSE(q.shell.exit_code());
}

TEST(QuitFlow, StopAndSaveExitsOnceTheRecordingCaughtUp) {
  Quitting q;
  q.recording(7);
  ASSERT_TRUE(q.shell.hide_window("main"));
  q.dialogs->answer(true);
  // The controller answers the Stop and the recording leaves the live list.
  std::thread controller([&] {
    auto msg = q.controller.recv();
    ASSERT_TRUE(msg && std::holds_alternative<recording::notes_msg::Stop>(*msg));
    {
      std::lock_guard lock(q.live->lock);
      q.live->ids.clear();
    }
    (void)std::get<recording::notes_msg::Stop>(*msg).reply.send(std::int64_t{7});
  });
  q.run_flow();
  controller.join();
  EXPECT_EQ(q.shell.exit_code(), 0);
  EXPECT_EQ(q.quit_saving_events(), 1u);
  EXPECT_TRUE(q.shell.window("main")->visible);
  EXPECT_EQ(q.shell.window("main")->focus_requests, 1);
}

TEST(QuitFlow, StopAndSaveStillExitsWhenTheControllerNeverAnswers) {
  tessaly::testing::LogCapture log;
  Quitting q;
  q.recording(7);
  q.dialogs->answer(true);
  q.run_flow(); // the controller gets Stop and keeps it unanswered
  EXPECT_EQ(q.shell.exit_code(), 0);
  EXPECT_TRUE(q.controller.try_recv()); // the Stop, still held
  const auto warnings = log.messages(LogLevel::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "quit: the recording was still catching up after 30 s, quitting anyway"),
            warnings.end());
}

} // namespace
} // namespace tessaly::app
