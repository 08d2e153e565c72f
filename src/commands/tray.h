// Showing and hiding the application's tray icon (id "main"), for the front end's command
// and the tray menu's own entry.
#pragma once

#include "src/commands/host.h"
#include "src/common/result.h"

namespace tessaly::commands {

// "Tray icon not found" when the tray was never built; otherwise the shell's own failure.
Status set_tray_icon_visible(CommandHost &app, bool visible);

} // namespace tessaly::commands
