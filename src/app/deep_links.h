// What reaches the running instance from outside it: the argument list of a later start of
// the program, the links that the system opens with it among them. The arguments go to the
// application's later-start hook (the sign-in callback is taken there once the sign-in has
// landed); then the main window comes forward.
#pragma once

#include "src/app/host.h"
#include "src/shell/shell.h"

#include <string>
#include <vector>

namespace tessaly::app {

// On the event-loop thread. Without a host only the window comes forward.
void on_second_instance(shell::Shell &shell, AppHost *host,
                        const std::vector<std::string> &arguments);

// Shows the main window (also when it was hidden in the tray) and gives it the focus.
void bring_main_window_forward(shell::Shell &shell);

} // namespace tessaly::app
