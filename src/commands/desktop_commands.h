// What the front end asks about the desktop services this run uses ("desktop_backends"): the
// session's kind, the line on how shortcuts reach the program, and the keys the desktop's
// shortcut service says it assigned, for the settings page; and whether the main window may
// let clicks through ("clickThrough"), which a panel showing the tray's icon decides, for the
// notes beside a meeting.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void desktop_backends(CommandCall call);

} // namespace tessaly::commands
