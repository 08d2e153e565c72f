// The desktop services' status through dispatch_command: the session, the shortcuts line and
// the keys the desktop's shortcut service assigned, read when asked; null in a run that chose
// no desktop services.
#include "src/commands/dispatch.h"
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
      R"({"bound":[],"paste":"Paste: through the X11 keyboard","session":"wayland","shortcuts":"Shortcuts: through the desktop's shortcut service"})");
  // The portal's latest answer, not the one at start.
  assigned = {{"CommandOrControl+Alt+Space", "Meta+D"}};
  EXPECT_EQ(
      dispatch_now("desktop_backends", "{}", host).json,
      R"({"bound":[{"accelerator":"CommandOrControl+Alt+Space","keys":"Meta+D"}],"paste":"Paste: through the X11 keyboard","session":"wayland","shortcuts":"Shortcuts: through the desktop's shortcut service"})");
}

} // namespace
} // namespace tessaly::commands
