#include "src/app/deep_links.h"

namespace tessaly::app {
namespace {

constexpr std::string_view kMainWindow = "main";

} // namespace

void on_second_instance(shell::Shell &shell, AppHost *host,
                        const std::vector<std::string> &arguments) {
  if (host != nullptr) host->later_start(arguments);
  bring_main_window_forward(shell);
}

void bring_main_window_forward(shell::Shell &shell) {
  if (!shell.has_window(kMainWindow)) return;
  // A window hidden in the tray is shown too: the user who starts the program again wants to
  // see it, and focusing a hidden window would do nothing. Best effort: a window that cannot
  // be shown or focused is left as it is.
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

} // namespace tessaly::app
