// capture_screen over the headless handle and the scriptable screen capture: which windows are
// hidden, what they look like while the picture is taken, what comes back afterwards, and the
// answers and warnings. The event-loop tasks the command posts are run by the test's thread,
// which stands in for the loop.
#include "src/commands/capture_commands.h"

#include "src/commands/dispatch.h"
#include "src/platform/fake/fake_screen_capture.h"
#include "tests/commands/fixture.h"
#include "tests/knowledge/answers/jpeg_reading.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessaly::commands {
namespace {

using namespace std::chrono_literals;
using platform::ScreenImage;
using platform::fake::FakeScreenCapture;
using testing::FakeHost;

// Runs what the command posts to the loop until it answers; bounded.
std::optional<Answer> run_until_answered(FakeHost &host, testing::AnswerSlot &slot) {
  // Ten seconds bound the loop, so a command that never answers cannot keep the test in it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!slot.has_answer() && std::chrono::steady_clock::now() < deadline) {
    // The posted tasks are swapped out under the lock and run after it is released: a task may
    // then take host.mutex itself, and whatever is posted meanwhile lands in the emptied vector
    // for the next round.
    std::vector<UniqueFunction<void()>> tasks;
    {
      std::lock_guard lock(host.mutex);
      tasks.swap(host.posted);
    }
    for (auto &task : tasks)
      task();
    std::unique_lock lock(slot.mutex);
    // This wait wakes for the answer and not for new tasks, so it is kept to 5 ms; a long one
    // would stall a command that is itself waiting for its next task to run.
    slot.ready.wait_for(lock, 5ms, [&] { return slot.answer.has_value(); });
  }
  return slot.wait();
}

// The desktop before the call. The two lists may differ: a name in windows without an entry in
// visible is a window that exists but whose state is unknown.
struct Windows {
  std::vector<std::string> windows;
  std::map<std::string, bool, std::less<>> visible; // a window missing here cannot be read
  std::set<std::string, std::less<>> hide_failures;
  bool capture_fails = false;
};

struct Seen {
  std::optional<Answer> answer;
  std::vector<std::string> changes;
  std::map<std::string, bool, std::less<>> visible_at_capture, visible_after;
  int captures = 0;
  std::chrono::steady_clock::duration hide_to_capture{};
};

// Runs one capture_screen call from start to answer, with the calling thread as the event loop.
// The hook has to be in place before the dispatch, and its results are read after the answer, when
// its writes to seen are over.
Seen run_capture(const Windows &setup) {
  auto host = std::make_shared<FakeHost>();
  host->windows = setup.windows;
  host->visible = setup.visible;
  host->hide_failures = setup.hide_failures;
  auto capture = std::make_shared<FakeScreenCapture>();
  if (setup.capture_fails)
    capture->answer_direct(fail("cannot open the X display: no X display"));
  else
    capture->answer_direct(FakeScreenCapture::filled(64, 48, 40, 120, 200));
  // The second way to take a picture fails in each setup, so a failed direct capture has nothing
  // to fall back on and the error text carries both reasons.
  capture->answer_service(fail("not a Wayland session"));
  Seen seen;
  std::chrono::steady_clock::time_point first_hide{};
  // The visible map is copied at the moment of the capture, because by the time the answer is
  // there the windows have been shown again and the hidden state can no longer be seen.
  capture->on_capture([&] {
    std::lock_guard lock(host->mutex);
    seen.visible_at_capture = host->visible;
    seen.hide_to_capture = std::chrono::steady_clock::now() - first_hide;
  });
  host->states().manage(std::shared_ptr<platform::ScreenCapture>(capture));
  auto [call, slot] = testing::make_call("capture_screen", host);
  first_hide = std::chrono::steady_clock::now();
  EXPECT_TRUE(dispatch_command(std::move(call)));
  seen.answer = run_until_answered(*host, *slot);
  std::lock_guard lock(host->mutex);
  seen.changes = host->window_changes;
  seen.visible_after = host->visible;
  seen.captures = capture->direct_calls();
  return seen;
}

// A failed answer carries its text as a JSON string; parsing takes off the quotes and escapes.
// Anything but a string makes get throw, which fails the test.
std::string error_text(const Answer &answer) {
  return Json::parse(answer.json).get<std::string>();
}

TEST(CaptureScreen, HidesTheVisibleWindowsPausesCapturesAndBringsThemBackWithMainFocused) {
  tessaly::testing::LogCapture log;
  const Seen seen = run_capture({.windows = {"main", "voicebar"},
                                 .visible = {{"main", true}, {"voicebar", true}},
                                 .hide_failures = {},
                                 .capture_fails = false});
  ASSERT_TRUE(seen.answer);
  ASSERT_TRUE(seen.answer->ok) << seen.answer->json;
  const auto jpeg = screenshot_test::decode_screenshot(Json::parse(seen.answer->json));
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(jpeg->width, 64);
  EXPECT_EQ(jpeg->height, 48);
  // One list holds hides, shows and focus, so it also fixes their order: both hides come before
  // the first show, and main gets the focus before voicebar is back.
  EXPECT_EQ(seen.changes, (std::vector<std::string>{"hide main", "hide voicebar", "show main",
                                                    "focus main", "show voicebar"}));
  EXPECT_EQ(seen.visible_at_capture,
            (std::map<std::string, bool, std::less<>>{{"main", false}, {"voicebar", false}}));
  EXPECT_GE(seen.hide_to_capture, kCapturePause);
  EXPECT_EQ(seen.visible_after,
            (std::map<std::string, bool, std::less<>>{{"main", true}, {"voicebar", true}}));
  EXPECT_FALSE(log.contains("could not hide"));
}

TEST(CaptureScreen, LeavesAloneTheWindowsThatWereNotShown) {
  struct Case {
    const char *what;
    Windows setup;
    std::vector<std::string> changes;
  };
  const std::vector<Case> cases = {
      {"nothing visible: captured at once, nothing shown afterwards",
       {.windows = {"main", "voicebar"},
        .visible = {{"main", false}, {"voicebar", false}},
        .hide_failures = {},
        .capture_fails = false},
       {}},
      {"a hidden call banner stays hidden; an overlay whose state is unknown is left out",
       {.windows = {"main", "callbanner", "quicktodo", "polishchanges"},
        .visible = {{"main", true}, {"callbanner", false}, {"polishchanges", true}},
        .hide_failures = {},
        .capture_fails = false},
       {"hide main", "hide polishchanges", "show main", "focus main", "show polishchanges"}},
      {"windows that are not ours are never touched",
       {.windows = {"main", "settings"},
        .visible = {{"main", false}, {"settings", true}},
        .hide_failures = {},
        .capture_fails = false},
       {}},
  };
  for (const Case &c : cases) {
    const Seen seen = run_capture(c.setup);
    ASSERT_TRUE(seen.answer) << c.what;
    EXPECT_TRUE(seen.answer->ok) << c.what << ": " << seen.answer->json;
    EXPECT_EQ(seen.changes, c.changes) << c.what;
    EXPECT_EQ(seen.captures, 1) << c.what;
    // Comparing with the setup's own map also covers the unknown window: quicktodo has no entry
    // before the call and must have none afterwards.
    EXPECT_EQ(seen.visible_after, c.setup.visible) << c.what;
  }
}

TEST(CaptureScreen, AWindowThatWillNotHideIsLoggedAndShownAgainLikeTheOthers) {
  tessaly::testing::LogCapture log;
  const Seen seen = run_capture({.windows = {"main", "voicebar"},
                                 .visible = {{"main", true}, {"voicebar", true}},
                                 .hide_failures = {"voicebar"},
                                 .capture_fails = false});
  ASSERT_TRUE(seen.answer);
  EXPECT_TRUE(seen.answer->ok);
  EXPECT_TRUE(log.contains("capture: could not hide voicebar: refused by the desktop"))
      << log.all();
  // The refused hide leaves no entry, so the list goes from hide main straight to the shows.
  // voicebar is shown all the same: a failed hide does not take a window off the list of those to
  // bring back.
  EXPECT_EQ(seen.changes,
            (std::vector<std::string>{"hide main", "show main", "focus main", "show voicebar"}));
}

TEST(CaptureScreen, AFailedCaptureRejectsWithItsTextAfterTheWindowsAreBack) {
  const Seen seen = run_capture({.windows = {"main", "quicktodo"},
                                 .visible = {{"main", true}, {"quicktodo", true}},
                                 .hide_failures = {},
                                 .capture_fails = true});
  ASSERT_TRUE(seen.answer);
  ASSERT_FALSE(seen.answer->ok);
  // The text joins both attempts: what the direct capture said, then what the service said.
  EXPECT_EQ(error_text(*seen.answer),
            "X11: cannot open the X display: no X display; portal fallback: not a Wayland session");
  // run_until_answered runs no more tasks once it sees the answer, so windows shown again any
  // later would still read false here.
  EXPECT_EQ(seen.visible_after,
            (std::map<std::string, bool, std::less<>>{{"main", true}, {"quicktodo", true}}));
}

TEST(CaptureScreen, WithoutAMainWindowNothingIsHiddenOrCaptured) {
  const Seen seen = run_capture({.windows = {"voicebar"},
                                 .visible = {{"voicebar", true}},
                                 .hide_failures = {},
                                 .capture_fails = false});
  ASSERT_TRUE(seen.answer);
  ASSERT_FALSE(seen.answer->ok);
  EXPECT_EQ(error_text(*seen.answer), "Window not found");
  // voicebar is visible and could be hidden, yet the missing main window ends the call before the
  // first change.
  EXPECT_TRUE(seen.changes.empty());
  EXPECT_EQ(seen.captures, 0);
}

TEST(CaptureScreen, AStuckEventLoopCostsTheCallItsWindowsNeverTheWindowsThemselves) {
  auto host = std::make_shared<FakeHost>();
  host->visible = {{"main", true}};
  auto capture = std::make_shared<FakeScreenCapture>();
  capture->answer_direct(FakeScreenCapture::filled(8, 8, 1, 2, 3));
  host->states().manage(std::shared_ptr<platform::ScreenCapture>(capture));
  auto [call, slot] = testing::make_call("capture_screen", host);
  ASSERT_TRUE(dispatch_command(std::move(call)));
  // Nobody runs the loop's tasks: the call gives up on them and captures as it is.
  const auto answer = slot->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(capture->direct_calls(), 1);
  // When the loop comes round to the request at last, it hides nothing that nobody would show.
  std::vector<UniqueFunction<void()>> late;
  {
    std::lock_guard lock(host->mutex);
    late.swap(host->posted);
  }
  ASSERT_EQ(late.size(), 1u);
  // Run outside the lock, like the tasks in run_until_answered. The call has already answered, so
  // the task has to notice that nobody waits for it and leave main visible.
  late.front()();
  std::lock_guard lock(host->mutex);
  EXPECT_TRUE(host->window_changes.empty());
  EXPECT_TRUE(host->visible["main"]);
}

} // namespace
} // namespace tessaly::commands
