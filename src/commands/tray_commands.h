// The application's tray icon (id "main") as the commands reach it: showing and hiding it, for
// the front end's command and the tray menu's own entry, the menu's "Click-through on"
// entry, which is there exactly while the main window lets the pointer through, and the
// menu's Quit, which the window offers too for the desktops where no panel shows the menu.
#pragma once

#include "src/commands/command_host.h"
#include "src/common/result.h"

#include <functional>

namespace tessaly::commands {

// Registered with the tray: puts the "Click-through on" entry first in the menu, or takes it
// out, and says whether the user can reach that entry: the icon is not hidden and a panel shows
// it. On the event-loop thread.
struct ClickThroughState {
  std::function<Status(bool shown)> show_entry;
  std::function<bool()> icon_shown = {};
  std::function<bool()> in_panel = {};
  // Whether the main window lets the pointer through now.
  bool on = false;
};

// Registered by setup: asks for the application's end as the tray's Quit does (a recording
// under way is then asked about first). Returns at once; any thread.
struct AppQuit {
  std::function<void()> quit;
};

// "Tray icon not found" when the tray was never built; otherwise the shell's own failure.
Status set_tray_icon_visible(CommandHost &app, bool visible);

// Nothing to do before the tray is built.
Status show_click_through_entry(CommandHost &app, bool shown);

} // namespace tessaly::commands
