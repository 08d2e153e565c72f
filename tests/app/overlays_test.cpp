// The overlay windows over the headless shell with the real handle: each built once with its
// own size, focus and click-through rules; the event held for an overlay reaches its page once,
// when that page (and no other) announces it is ready; the quick to-do box comes up centred and
// focused; and the window commands that reach every window.
#include "src/app/app_host.h"
#include "src/app/overlays.h"
#include "src/commands/windows.h"
#include "src/shell/headless_shell.h"
#include "tests/app/declared_events.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using shell::Json;

struct Overlays {
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  shell::HeadlessShell shell{builder(), tessaly::testing::default_shell_context()};

  shell::ShellBuilder builder() {
    shell::ShellBuilder b;
    b.command_handler = app::make_command_handler(host);
    return b;
  }
  Overlays() {
    host->bind(shell);
    app::listen_overlay_ready(shell, *host);
  }
  ~Overlays() { host->unbind(); }

  // What the page of `label` has received of `event`.
  std::vector<Json> received(std::string_view label, std::string_view event) const {
    std::vector<Json> out;
    for (const auto &d : tessaly::testing::declared_deliveries(shell))
      if (d.window == label && d.event == event) out.push_back(d.payload);
    return out;
  }
  void page_listens(std::string_view label, std::string_view event) {
    ASSERT_TRUE(shell.invoke_from(label, "plugin:event|listen", {{"event", event}}));
  }
  Result<Json> announce(std::string_view from, const Json &payload) {
    return shell.invoke_from(from, "plugin:event|emit",
                             {{"event", "overlay-ready"}, {"payload", payload}});
  }
};

TEST(Overlays, EachIsBuiltOnceWithItsSizeFocusAndClickThrough) {
  Overlays o;
  struct Case {
    const char *label;
    int width, height;
    bool focusable, click_through;
  } cases[] = {{"voicebar", 460, 52, false, true},
               {"quicktodo", 520, 96, true, false},
               {"callbanner", 392, 144, false, false},
               {"polishchanges", 240, 64, false, false}};
  for (const Case &c : cases) {
    ASSERT_TRUE(o.host->build_overlay(c.label)) << c.label;
    auto w = o.shell.window(c.label);
    ASSERT_TRUE(w) << c.label;
    EXPECT_EQ(w->rect.width, c.width) << c.label;
    EXPECT_EQ(w->rect.height, c.height) << c.label;
    EXPECT_EQ(w->settings.focusable, c.focusable) << c.label;
    EXPECT_EQ(w->settings.focus, c.focusable) << c.label;
    EXPECT_EQ(w->input_region == shell::Rect{}, c.click_through) << c.label;
    EXPECT_FALSE(w->visible) << c.label;
    EXPECT_TRUE(w->on_top) << c.label;
    EXPECT_FALSE(w->in_taskbar) << c.label;
    EXPECT_TRUE(w->settings.transparent && !w->settings.decorations && !w->settings.resizable);
    EXPECT_EQ(w->settings.page, "index.html");
  }

  // A second request finds the window as it stands: the voice bar is not made click-through
  // again after its owner changed that.
  ASSERT_TRUE(o.shell.set_input_region("voicebar", shell::Rect{0, 0, 40, 52}));
  ASSERT_TRUE(o.host->build_overlay("voicebar"));
  EXPECT_EQ(o.shell.window("voicebar")->input_region, (shell::Rect{0, 0, 40, 52}));
  EXPECT_EQ(o.shell.window_labels().size(), 5u);

  // Not overlays: the main window is simply there; an unknown label builds nothing.
  EXPECT_TRUE(o.host->build_overlay("main"));
  auto unknown = o.host->build_overlay("settings");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "settings is not an overlay");
  EXPECT_FALSE(o.shell.has_window("settings"));

  // An overlay stays out of the taskbar whatever is asked; the main window follows the ask.
  ASSERT_TRUE(o.host->set_taskbar_entry("quicktodo", true));
  EXPECT_FALSE(o.shell.window("quicktodo")->in_taskbar);
  ASSERT_TRUE(o.host->set_taskbar_entry("main", false));
  EXPECT_FALSE(o.shell.window("main")->in_taskbar);
}

TEST(Overlays, AWaitForABuildIsBoundedAndAnExistingWindowIsNotRebuilt) {
  Overlays o;
  // Nothing runs the loop here, so the build never comes.
  auto late = commands::get_overlay_window(*o.host, "quicktodo", 20ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "quicktodo: not built in 10 s");
  o.shell.run_pending(); // the late build lands and is kept
  ASSERT_TRUE(o.shell.has_window("quicktodo"));
  EXPECT_TRUE(commands::get_overlay_window(*o.host, "quicktodo", 0ms));
  EXPECT_EQ(o.shell.run_pending(), 0u);
  EXPECT_FALSE(o.shell.window("quicktodo")->visible);

  // From another thread, with the loop running, the build is waited for.
  std::optional<Status> built;
  std::thread asker([&] { built = commands::get_overlay_window(*o.host, "callbanner"); });
  while (!o.shell.has_window("callbanner"))
    o.shell.run_pending();
  asker.join();
  EXPECT_TRUE(built && *built);
}

// The banner's payload as the native side sends it, for a meeting application.
Json banner(std::string_view app) {
  return Json{{"app", app}, {"keys", "Ctrl+Alt+S"}, {"answers", false}};
}

TEST(Overlays, AHeldEventReachesItsPageOnceWhenThatPageAnnouncesItself) {
  Overlays o;
  ASSERT_TRUE(o.host->build_overlay("callbanner"));
  ASSERT_TRUE(o.host->build_overlay("polishchanges"));
  o.page_listens("callbanner", "call-banner");
  o.page_listens("polishchanges", "call-banner");

  // Held while the page is not ready: the newer event replaces the older.
  ASSERT_TRUE(commands::emit_to_window(*o.host, "callbanner", "call-banner", banner("A")));
  ASSERT_TRUE(commands::emit_to_window(*o.host, "callbanner", "call-banner", banner("B")));
  EXPECT_TRUE(o.received("callbanner", "call-banner").empty());

  // Malformed announcements, and one overlay naming another, change nothing.
  for (const Json &payload : {Json(3), Json({{"label", "callbanner"}}), Json("callbanner")})
    ASSERT_TRUE(o.announce("polishchanges", payload));
  EXPECT_TRUE(o.received("callbanner", "call-banner").empty());
  EXPECT_TRUE(o.received("polishchanges", "call-banner").empty());

  ASSERT_TRUE(o.announce("callbanner", "callbanner"));
  EXPECT_EQ(o.received("callbanner", "call-banner"), std::vector<Json>{banner("B")});
  ASSERT_TRUE(o.announce("callbanner", "callbanner")); // nothing held any more
  EXPECT_EQ(o.received("callbanner", "call-banner").size(), 1u);

  // Ready now: delivered at once, and nothing is held for a later announcement.
  ASSERT_TRUE(commands::emit_to_window(*o.host, "callbanner", "call-banner", banner("C")));
  ASSERT_TRUE(o.announce("callbanner", "callbanner"));
  EXPECT_EQ(o.received("callbanner", "call-banner").size(), 2u);

  // An event for a window never built is held without building it.
  ASSERT_TRUE(commands::emit_to_window(*o.host, "voicebar", "voice-level", 0.5));
  EXPECT_FALSE(o.shell.has_window("voicebar"));
}

TEST(Overlays, QuickTodoComesUpCentredAndFocusedAndItsPageHearsOfItOnce) {
  Overlays o;
  // Hiding before it was ever built builds nothing.
  EXPECT_EQ(o.shell.invoke_from("main", "hide_quick_todo"), Json(nullptr));
  EXPECT_FALSE(o.shell.has_window("quicktodo"));

  // Twice before the page is ready.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(o.shell.invoke_from("main", "show_quick_todo"), Json(nullptr));
  auto w = o.shell.window("quicktodo");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->focus_requests, 2);
  EXPECT_EQ(w->centred, 2);
  // The middle of the work area under the headless desktop's 32-pixel panel.
  EXPECT_EQ(w->rect, (shell::Rect{700, 508, 520, 96}));

  o.page_listens("quicktodo", "quick-todo-open");
  ASSERT_TRUE(o.announce("quicktodo", "quicktodo"));
  EXPECT_EQ(o.received("quicktodo", "quick-todo-open"), std::vector<Json>{Json(nullptr)});

  // Hidden, then shown again: the same window, and the page hears of it again at once.
  EXPECT_EQ(o.shell.invoke_from("quicktodo", "hide_quick_todo"), Json(nullptr));
  EXPECT_FALSE(o.shell.window("quicktodo")->visible);
  ASSERT_EQ(o.shell.invoke_from("main", "show_quick_todo"), Json(nullptr));
  EXPECT_TRUE(o.shell.window("quicktodo")->visible);
  EXPECT_EQ(o.received("quicktodo", "quick-todo-open").size(), 2u);
}

TEST(Overlays, StealthIsReportedUnsupportedAndStillLeftOnForLaterOverlays) {
  Overlays o;
  o.host->states().manage(std::make_shared<commands::WindowPrivacy>());
  ASSERT_TRUE(o.host->build_overlay("voicebar"));
  auto refused = o.shell.invoke_from("main", "set_stealth", {{"on", true}});
  ASSERT_FALSE(refused);
  // The first window in label order, with the shell's own text: never a quiet success.
  EXPECT_EQ(refused.error().message, fmt::format("main: {}", shell::kNoCaptureProtection));
  EXPECT_TRUE(o.host->states().try_state<commands::WindowPrivacy>()->stealth_on);
}

} // namespace
} // namespace tessaly::app
