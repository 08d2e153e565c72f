// Launch at login through the real autostart entry in a temporary XDG_CONFIG_HOME, the main
// window's taskbar entry, and the main window's click-through with its tray entry.
#include "src/commands/dispatch.h"
#include "src/commands/tray_commands.h"
#include "src/common/files.h"
#include "src/platform/fake/fake_autostart.h"
#include "src/platform/linux/xdg_autostart.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly::commands {
namespace {

using testing::dispatch_now;
using testing::FakeHost;

TEST(LaunchAtLogin, WritesAndRemovesTheAutostartEntry) {
  tessaly::testing::TempDir config;
  // Set before the backend is made, so the entry lands in the temporary directory and not in the
  // user's own configuration, whenever the backend reads the variable.
  tessaly::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  auto host = std::make_shared<FakeHost>();
  host->states().manage(std::shared_ptr<platform::Autostart>(
      platform::linux_backend::make_xdg_autostart("/opt/Tessaly 2/bin/tessaly")));
  const auto entry = config.path() / "autostart" / "tessaly.desktop";

  EXPECT_EQ(dispatch_now("launch_at_login", "{}", host).json, R"("off")");
  for (int i = 0; i < 2; ++i) { // a second "on" finds it on already
    const Answer on = dispatch_now("set_launch_at_login", R"({"on":true})", host);
    EXPECT_TRUE(on.ok);
    EXPECT_EQ(on.json, R"("on")");
  }
  auto text = read_file_bytes(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\nName=Tessaly\n"), std::string::npos);
  EXPECT_NE(text->find("Exec=\"/opt/Tessaly 2/bin/tessaly\"\n"), std::string::npos);
  // No temporary copy may be left beside the finished entry.
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

  EXPECT_EQ(dispatch_now("set_launch_at_login", R"({"on":false})", host).json, R"("off")");
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Switching off with no entry there is a success too, so the caller need not ask for the state
  // first.
  EXPECT_EQ(dispatch_now("set_launch_at_login", R"({"on":false})", host).json, R"("off")");

  // The user's own "off" in the entry counts.
  std::filesystem::create_directories(entry.parent_path());
  // An entry with Hidden=true counts as deleted under the desktop entry rules. The state must come
  // from the content: the file exists here and the answer is still "off".
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nHidden=true\n";
  EXPECT_EQ(dispatch_now("launch_at_login", "{}", host).json, R"("off")");
}

// Two layers of escaping meet here. Quoting turns $ into \$, and the entry's string rules then
// double the backslash to \\$; a single backslash thus ends up as four. A percent sign is doubled
// because it would start a field code. That case also runs through /usr/bin/env, which a space
// alone does not cause, as the "/opt/Tessaly 2" path above shows.
TEST(LaunchAtLogin, TheExecLineQuotesWhatTheEntryWouldReadAsCodes) {
  struct Case {
    const char *program, *line;
  } cases[] = {
      {"/usr/bin/tessaly", R"("/usr/bin/tessaly")"},
      {"/home/a b/100%/t", R"(/usr/bin/env "/home/a b/100%%/t")"},
      {"/x/$HOME`id`/\"q\"", R"("/x/\\$HOME\\`id\\`/\\"q\\"")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(platform::linux_backend::desktop_exec_line(c.program), c.line) << c.program;
}

// The rejection is the backend's text as a bare JSON string, not an object with a code as the
// share commands give.
TEST(LaunchAtLogin, AFailedChangeRejectsWithThePluginsText) {
  auto host = std::make_shared<FakeHost>();
  auto autostart = std::make_shared<platform::fake::FakeAutostart>();
  autostart->fail_changes("autostart: Permission denied");
  host->states().manage(std::shared_ptr<platform::Autostart>(autostart));
  const Answer refused = dispatch_now("set_launch_at_login", R"({"on":true})", host);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("autostart: Permission denied")");
}

TEST(ShowInDock, ChangesOnlyTheMainWindowsTaskbarEntryAndNeverFails) {
  auto host = std::make_shared<FakeHost>();
  EXPECT_EQ(dispatch_now("set_show_in_dock", R"({"on":false})", host).json, "null");
  EXPECT_EQ(dispatch_now("set_show_in_dock", R"({"on":true})", host).json, "null");
  EXPECT_EQ(host->window_changes,
            (std::vector<std::string>{"taskbar main off", "taskbar main on"}));
  // With no main window left the command still answers null and records no change, so the count
  // stays at the two from above.
  host->windows.clear();
  EXPECT_EQ(dispatch_now("set_show_in_dock", R"({"on":true})", host).json, "null");
  EXPECT_EQ(host->window_changes.size(), 2u);
}

// Click-through makes the window ignore the mouse, so the tray entry is the way back. The command
// needs the managed ClickThroughState before it may switch on, and then changes the window and the
// entry in step.
TEST(ClickThrough, TheMainWindowAndTheTrayEntryMoveTogether) {
  auto host = std::make_shared<FakeHost>();
  // Before the tray is built nothing could take the clicks back: refused, nothing changes.
  const Answer early = dispatch_now("set_click_through", R"({"enabled":true})", host);
  EXPECT_FALSE(early.ok);
  EXPECT_TRUE(early.json.find("no panel on this desktop") != std::string::npos) << early.json;
  EXPECT_TRUE(host->window_changes.empty());
  std::vector<bool> entry;
  // show_entry stands for the tray's menu and records each change. icon_shown and in_panel both
  // say yes, so the request to switch on is accepted.
  host->states().manage(std::make_shared<ClickThroughState>(
      ClickThroughState{.show_entry = [&entry](bool shown) -> Status {
                          entry.push_back(shown);
                          return {};
                        },
                        .icon_shown = [] { return true; },
                        .in_panel = [] { return true; }}));
  EXPECT_EQ(dispatch_now("set_click_through", R"({"enabled":true})", host).json, "null");
  EXPECT_EQ(dispatch_now("set_click_through", R"({"enabled":false})", host).json, "null");
  EXPECT_EQ(entry, (std::vector<bool>{true, false}));
  EXPECT_EQ(host->window_changes,
            (std::vector<std::string>{"click-through main on", "click-through main off"}));
  // A missing window is an error here, whereas set_show_in_dock passes over it.
  host->windows.clear();
  EXPECT_EQ(dispatch_now("set_click_through", R"({"enabled":true})", host).json,
            R"("Window not found")");
}

} // namespace
} // namespace tessaly::commands
