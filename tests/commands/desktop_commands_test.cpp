// The desktop services' status through dispatch_command: the session, the shortcuts line and
// the keys the desktop's shortcut service assigned, read when asked; null in a run that chose
// no desktop services; and whether click-through is offered.
#include "src/commands/dispatch.h"
#include "src/commands/tray_commands.h"
#include "src/platform/desktop_backends.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

TEST(DesktopCommands, TellTheSessionAndHowShortcutsReachTheProgram) {
  auto host = std::make_shared<testing::FakeHost>();
  EXPECT_EQ(dispatch_now("desktop_backends", "{}", host).json, "null");

  std::vector<std::pair<std::string, std::string>> assigned;
  host->states().manage(std::make_shared<platform::DesktopBackends>(
      platform::DesktopBackends{"wayland", "Shortcuts: through the desktop's shortcut service",
                                [&assigned] { return assigned; },
                                [] { return std::string("Paste: through the X11 keyboard"); }}));
  EXPECT_EQ(
      dispatch_now("desktop_backends", "{}", host).json,
      R"({"bound":[],"clickThrough":false,"paste":"Paste: through the X11 keyboard","session":"wayland","shortcuts":"Shortcuts: through the desktop's shortcut service"})");
  // The portal's latest answer, not the one at start.
  assigned = {{"CommandOrControl+Alt+Space", "Meta+D"}};
  EXPECT_EQ(
      dispatch_now("desktop_backends", "{}", host).json,
      R"({"bound":[{"accelerator":"CommandOrControl+Alt+Space","keys":"Meta+D"}],"clickThrough":false,"paste":"Paste: through the X11 keyboard","session":"wayland","shortcuts":"Shortcuts: through the desktop's shortcut service"})");

  // Click-through is offered while a panel shows the tray's icon, which can turn it off.
  bool shown = true, in_panel = true;
  host->states().manage(std::make_shared<ClickThroughState>(
      ClickThroughState{.show_entry = [](bool) -> Status { return {}; },
                        .icon_shown = [&shown] { return shown; },
                        .in_panel = [&in_panel] { return in_panel; }}));
  const auto offered = [&] {
    return Json::parse(dispatch_now("desktop_backends", "{}", host).json).at("clickThrough");
  };
  EXPECT_EQ(offered(), true);
  shown = false;
  EXPECT_EQ(offered(), false);
  shown = true, in_panel = false;
  EXPECT_EQ(offered(), false);
}

} // namespace
} // namespace tessaly::commands
