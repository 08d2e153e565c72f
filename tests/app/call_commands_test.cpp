// The call banner and the notepad beside a meeting, called from the main page of the headless
// shell with the real handle: the banner shown in the top right corner with what its page was
// sent (held until the page is ready), and the meeting window of a call chosen by the title
// and control rules, moved to the left of the work area with the main window put in the strip
// beside it and back again. The geometry is checked on its own against a table.
#include "src/app/app_host.h"
#include "src/app/overlays.h"
#include "src/commands/call_commands.h"
#include "src/platform/fake/fake_desktop_windows.h"
#include "src/recording/call/state.h"
#include "src/shell/headless_shell.h"
#include "tests/app/declared_events.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly::app {
namespace {

using commands::NotepadPlacement;
using commands::PhysicalMonitor;
using platform::WindowRect;
using shell::Json;

shell::Monitor monitor(shell::Rect bounds, shell::Rect work, bool primary = true) {
  shell::Monitor m;
  m.bounds = bounds;
  m.work_area = work;
  m.primary = primary;
  return m;
}

platform::fake::FakeDesktopWindows::Window window(platform::WindowId id, std::uint32_t pid,
                                                  std::string title, WindowRect frame,
                                                  bool maximized = false) {
  platform::fake::FakeDesktopWindows::Window w;
  w.top = {id, pid, std::move(title)};
  w.frame = frame;
  w.maximized = maximized;
  return w;
}

platform::UiElement element(std::string role, std::string name, bool enabled) {
  platform::UiElement e;
  e.role = std::move(role);
  e.name = std::move(name);
  e.enabled = enabled;
  return e;
}

bool same_frame(const WindowRect &a, const WindowRect &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(NotepadPlacement, TheMeetingTakesTheLeftOfTheWorkAreaAndTheNotepadTheStripBeside) {
  const PhysicalMonitor at_1{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  const PhysicalMonitor at_1_5{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5};
  // A second monitor to the right with its panel on top; the first one is the one above.
  const PhysicalMonitor right{{1920, 0, 1920, 1080}, {1920, 40, 1920, 1040}, 1.0};
  struct Case {
    const char *what;
    WindowRect frame;
    double scale;
    std::vector<PhysicalMonitor> monitors;
    double width;
    std::optional<NotepadPlacement> expected;
  } cases[] = {
      {"scale 1",
       {100, 100, 800, 600},
       1.0,
       {at_1},
       420,
       NotepadPlacement{{0, 0, 1500, 1040}, {1500, 0, 420, 1040}}},
      {"scale 1.5",
       {150, 150, 1200, 900},
       1.5,
       {at_1_5},
       420,
       NotepadPlacement{{0, 0, 2250, 1560}, {1500, 0, 420, 1040}}},
      {"half the work area is room enough",
       {100, 100, 800, 600},
       1.0,
       {at_1},
       960,
       NotepadPlacement{{0, 0, 960, 1040}, {960, 0, 960, 1040}}},
      {"less than half is not", {100, 100, 800, 600}, 1.0, {at_1}, 961, std::nullopt},
      {"the monitor holding the centre",
       {2200, 300, 800, 600},
       1.0,
       {at_1, right},
       420,
       NotepadPlacement{{1920, 40, 1500, 1040}, {3420, 40, 420, 1040}}},
      {"a centre on no monitor", {-900, 100, 800, 600}, 1.0, {at_1}, 420, std::nullopt},
      {"no strip to leave", {100, 100, 800, 600}, 1.0, {at_1}, 0, std::nullopt},
      {"no strip to leave", {100, 100, 800, 600}, 1.0, {at_1}, -420, std::nullopt},
      {"no monitors", {100, 100, 800, 600}, 1.0, {}, 420, std::nullopt},
  };
  for (const Case &c : cases) {
    const auto got = commands::notepad_placement(c.frame, c.scale, c.monitors, c.width);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_TRUE(same_frame(got->meeting, c.expected->meeting)) << c.what;
    EXPECT_EQ(got->notepad.x, c.expected->notepad.x) << c.what;
    EXPECT_EQ(got->notepad.y, c.expected->notepad.y) << c.what;
    EXPECT_EQ(got->notepad.width, c.expected->notepad.width) << c.what;
    EXPECT_EQ(got->notepad.height, c.expected->notepad.height) << c.what;
  }
}

// The handle over the headless shell, with a call and a desktop of fakes to find it on.
struct CallApp {
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  shell::HeadlessShell shell{builder(), tessaly::testing::default_shell_context()};
  std::shared_ptr<recording::call::CallState> call = std::make_shared<recording::call::CallState>();
  std::shared_ptr<platform::fake::FakeDesktopWindows> windows =
      std::make_shared<platform::fake::FakeDesktopWindows>();
  std::shared_ptr<platform::fake::FakeProcessTable> processes =
      std::make_shared<platform::fake::FakeProcessTable>();
  std::shared_ptr<platform::fake::FakeUiTree> tree = std::make_shared<platform::fake::FakeUiTree>();

  shell::ShellBuilder builder() {
    shell::ShellBuilder b;
    b.command_handler = app::make_command_handler(host);
    return b;
  }
  CallApp() {
    host->bind(shell);
    app::listen_overlay_ready(shell, *host);
    host->states().manage(call);
    auto desktop = std::make_shared<recording::call::CallDesktop>();
    desktop->windows = windows;
    desktop->processes = processes;
    desktop->ui_tree = tree;
    host->states().manage(desktop);
    shell.set_monitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})});
    EXPECT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "notepad-split"}}));
  }
  ~CallApp() { host->unbind(); }

  std::vector<Json> received(std::string_view label, std::string_view event) const {
    std::vector<Json> out;
    for (const auto &d : tessaly::testing::declared_deliveries(shell))
      if (d.window == label && d.event == event) out.push_back(d.payload);
    return out;
  }
  Result<Json> banner(std::string app, bool answers = true) {
    return shell.invoke_from(
        "main", "show_call_banner",
        {{"meetingApp", std::move(app)}, {"keys", "Ctrl+Alt+S"}, {"answers", answers}});
  }
  Result<Json> place(bool split, double width = 420) {
    return shell.invoke_from("main", "place_notepad", {{"split", split}, {"width", width}});
  }
  void in_call(std::string app) {
    call->active = true;
    call->set_app(std::move(app));
  }
};

TEST(CallBanner, ShowsInTheTopRightCornerAndItsPageGetsTheLatestPayloadWhenReady) {
  CallApp a;
  ASSERT_EQ(a.banner("Zoom", false), Json(nullptr));
  ASSERT_EQ(a.banner("Microsoft Teams"), Json(nullptr));
  const auto w = a.shell.window("callbanner");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->rect, (shell::Rect{1528, 0, 392, 144}));

  // The page was not ready for either: on its announcement it hears the second alone.
  ASSERT_TRUE(a.shell.invoke_from("callbanner", "plugin:event|listen", {{"event", "call-banner"}}));
  EXPECT_TRUE(a.received("callbanner", "call-banner").empty());
  ASSERT_TRUE(a.shell.invoke_from("callbanner", "plugin:event|emit",
                                  {{"event", "overlay-ready"}, {"payload", "callbanner"}}));
  const Json second{{"app", "Microsoft Teams"}, {"keys", "Ctrl+Alt+S"}, {"answers", true}};
  EXPECT_EQ(a.received("callbanner", "call-banner"), std::vector<Json>{second});

  // Hidden, then shown again at the corner of a monitor that changed meanwhile.
  ASSERT_EQ(a.shell.invoke_from("main", "hide_call_banner"), Json(nullptr));
  EXPECT_FALSE(a.shell.window("callbanner")->visible);
  a.shell.set_monitors({monitor({0, 0, 2560, 1440}, {0, 32, 2500, 1408})});
  ASSERT_EQ(a.banner("Zoom"), Json(nullptr));
  EXPECT_TRUE(a.shell.window("callbanner")->visible);
  EXPECT_EQ(a.shell.window("callbanner")->rect, (shell::Rect{2108, 32, 392, 144}));
  EXPECT_EQ(a.received("callbanner", "call-banner").size(), 2u);

  // A mistyped argument is refused before anything is sent.
  auto wrong = a.shell.invoke_from("main", "show_call_banner",
                                   {{"meetingApp", "Zoom"}, {"keys", "K"}, {"answers", "yes"}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("answers"), std::string::npos) << wrong.error().message;
  EXPECT_EQ(a.received("callbanner", "call-banner").size(), 2u);
}

TEST(CallBanner, HidingBeforeAnyBannerBuildsNothingAndAnswersEachTime) {
  CallApp a;
  EXPECT_EQ(a.shell.invoke_from("main", "hide_call_banner"), Json(nullptr));
  EXPECT_EQ(a.shell.invoke_from("main", "hide_call_banner"), Json(nullptr));
  commands::hide_call_banner_window(*a.host);
  EXPECT_FALSE(a.shell.has_window("callbanner"));
}

// Without a monitor marked primary the one at the desktop's origin serves; without that either,
// the banner is shown where it stands.
TEST(CallBanner, WithoutAPrimaryMonitorTheOneAtTheOriginServesElseItStaysWhereItIs) {
  CallApp a;
  a.shell.set_monitors({monitor({1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false),
                        monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, false)});
  ASSERT_EQ(a.banner("Zoom"), Json(nullptr));
  EXPECT_EQ(a.shell.window("callbanner")->rect, (shell::Rect{1528, 0, 392, 144}));
  ASSERT_TRUE(a.shell.set_window_rect("callbanner", {0, 0, 392, 144}));
  a.shell.set_monitors({monitor({1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false)});
  ASSERT_EQ(a.banner("Zoom"), Json(nullptr));
  const auto w = a.shell.window("callbanner");
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->rect, (shell::Rect{0, 0, 392, 144}));
}

TEST(PlaceNotepad, AZoomMeetingGoesLeftTheMainWindowRightAndBackOnUndo) {
  CallApp a;
  a.in_call("Zoom");
  a.processes->set({{"firefox", 3}, {"zoom", 7}});
  a.windows->set({
      window(1, 3, "Zoom Meeting notes - Firefox", {0, 0, 900, 700}),
      window(2, 7, "Zoom Workplace", {50, 50, 600, 500}),
      window(3, 7, "Zoom Meeting", {0, 0, 1920, 1040}, true),
  });
  const auto before = a.shell.window("main")->rect;

  const auto placed = a.place(true);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(placed->dump(), R"({"height":1040,"width":420,"x":1500,"y":0})");
  EXPECT_EQ(a.windows->restored(), std::vector<platform::WindowId>{3});
  const auto moves = a.windows->moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, 3u);
  EXPECT_TRUE(same_frame(moves[0].second, {0, 0, 1500, 1040}));
  EXPECT_EQ(a.received("main", "notepad-split"), std::vector<Json>{Json(true)});
  EXPECT_EQ(a.shell.window("main")->rect, (shell::Rect{1500, 0, 420, 1040}));

  // A second split keeps the place from before the first; undoing goes back to it once.
  ASSERT_TRUE(a.place(true));
  ASSERT_EQ(a.place(false), Json(nullptr));
  EXPECT_EQ(a.shell.window("main")->rect, before);
  ASSERT_TRUE(a.shell.set_window_rect("main", {10, 20, 700, 600}));
  ASSERT_EQ(a.place(false), Json(nullptr));
  EXPECT_EQ(a.shell.window("main")->rect, (shell::Rect{10, 20, 700, 600}));
  EXPECT_EQ(a.received("main", "notepad-split").size(), 2u);

  // A strip wider than half the work area, or a desktop that refuses the move: nothing placed.
  const auto moved = a.windows->moves().size();
  EXPECT_EQ(a.place(true, 961), Json(nullptr));
  a.windows->refuse_moves(true);
  EXPECT_EQ(a.place(true), Json(nullptr));
  EXPECT_EQ(a.windows->moves().size(), moved);
  EXPECT_EQ(a.shell.window("main")->rect, (shell::Rect{10, 20, 700, 600}));
}

// Teams is read by the same rules as the others: a call window whose title cannot tell is
// chosen by its live hang-up button, and moved.
TEST(PlaceNotepad, ATeamsCallWindowIsChosenByItsControlsAndMovedLikeAnyOther) {
  CallApp a;
  a.in_call("Microsoft Teams");
  a.processes->set({{"teams-for-linux", 9}});
  a.windows->set({
      window(4, 9, "Calendar | Microsoft Teams", {0, 0, 1200, 900}),
      window(5, 9, "Chat | Ana Ruiz | Microsoft Teams", {0, 0, 1200, 900}),
      window(6, 9, "Chat | Ben Ode | Microsoft Teams", {300, 100, 1000, 800}),
  });
  a.tree->set(5, {element("AXWindow", "Chat", true), element("AXButton", "Hang up", false)});
  a.tree->set(6, {element("AXWindow", "Chat", true), element("AXButton", "Hang up", true)});

  const auto placed = a.place(true);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(placed->dump(), R"({"height":1040,"width":420,"x":1500,"y":0})");
  const auto moves = a.windows->moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, 6u);
  EXPECT_EQ(a.received("main", "notepad-split"), std::vector<Json>{Json(true)});
}

TEST(PlaceNotepad, ABrowserCallIsItsOneMeetTab) {
  CallApp a;
  a.in_call("Google Chrome");
  a.processes->set({{"chrome", 5}});
  a.windows->set({
      window(7, 5, "Inbox - Google Chrome", {0, 0, 800, 600}),
      window(8, 5, "Meet - abc-defg-hij - Google Chrome", {0, 0, 800, 600}),
  });
  ASSERT_TRUE(a.place(true, 600));
  ASSERT_EQ(a.windows->moves().size(), 1u);
  EXPECT_EQ(a.windows->moves()[0].first, 8u);
  EXPECT_EQ(a.shell.window("main")->rect, (shell::Rect{1320, 0, 600, 1040}));
}

TEST(PlaceNotepad, NothingMovesWithoutACallOrItsWindow) {
  CallApp a;
  a.processes->set({{"zoom", 7}, {"chrome", 5}});
  a.windows->set({
      window(3, 7, "Zoom Meeting", {0, 0, 800, 600}),
      window(8, 5, "Meet-abc - Google Chrome", {0, 0, 800, 600}),
  });
  const auto main_before = a.shell.window("main")->rect;
  // No call, and an undo with nothing to undo.
  EXPECT_EQ(a.place(true), Json(nullptr));
  EXPECT_EQ(a.place(false), Json(nullptr));
  EXPECT_TRUE(a.received("main", "notepad-split").empty());

  // A Meet call whose tab title is not a Meet tab's: told to split, but nothing found.
  a.in_call("Google Chrome");
  EXPECT_EQ(a.place(true), Json(nullptr));
  EXPECT_EQ(a.received("main", "notepad-split"), std::vector<Json>{Json(true)});

  // A call application that is not running with a window.
  a.in_call("Microsoft Teams");
  EXPECT_EQ(a.place(true), Json(nullptr));
  EXPECT_EQ(a.received("main", "notepad-split").size(), 1u);

  EXPECT_TRUE(a.windows->moves().empty());
  EXPECT_EQ(a.shell.window("main")->rect, main_before);
}

} // namespace
} // namespace tessaly::app
