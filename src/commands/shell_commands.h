// How the application sits in the desktop: whether it starts at login (the autostart entry),
// and whether the main window has a taskbar entry. Neither writes the settings file: the front
// end stores "showInDock" itself, and the autostart entry is its own record.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void launch_at_login(CommandCall call);
void set_launch_at_login(CommandCall call);
void set_show_in_dock(CommandCall call);

} // namespace tessaly::commands
