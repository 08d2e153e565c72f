// What reaches the running instance from outside it: the argument list of a later start of
// the program, the links that the system opens with it among them, and the links the system
// handed to the first start. The arguments go to the application's later-start hook (the
// sign-in callback is taken there); then the main window comes forward. The first start's
// links arrive as the deep-link plugin's list ("deep-link://new-url") once setup is done. A
// later start that carries the dictate command (dictate_command.h) is a key of the dictate
// shortcut instead: it goes to the dictation controller and no window moves.
#pragma once

#include "src/app/app_host.h"
#include "src/shell/shell.h"

#include <string>
#include <vector>

namespace tessaly::app {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// On the event-loop thread. Without a host only the window comes forward.
void on_second_instance(shell::Shell &shell, AppHost *host,
                        const std::vector<std::string> &arguments);

// Shows the main window (also when it was hidden in the tray) and gives it the focus.
void bring_main_window_forward(shell::Shell &shell);

// The deep-link plugin's list: a JSON array of link texts. Anything else, or any element that
// is not a valid link, is dropped whole. The first sign-in callback goes to the hosted sign-in
// and nothing else happens; otherwise other links of the scheme are logged without their query
// and the main window is shown. On the event-loop thread.
void on_deep_link_event(shell::Shell &shell, AppHost &host, const Json &payload);

// The links of the scheme among the first start's arguments (the program's name first), as
// the plugin hands them on: none when there are none.
std::optional<Json> start_links(const std::vector<std::string> &arguments);

// A restart's arguments: this start's without the links of the scheme, so that a link the
// first start was opened with (a sign-in callback among them) is not taken a second time.
std::vector<std::string> restart_arguments(const std::vector<std::string> &arguments);

} // namespace tessaly::app
