#include "src/app/deep_links.h"

#include "src/app/settings_store.h"

namespace tessaly::app {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kTrayIcon = "main";

bool tray_icon_hidden(AppHost &host) {
  if (!host.has_tray_icon(kTrayIcon)) return true;
  const auto store = host.states().try_state<SettingsStore>();
  const std::optional<Json> hidden = store ? store->get("hideTrayIcon") : std::nullopt;
  return hidden && hidden->is_boolean() && hidden->get<bool>();
}

} // namespace

void on_second_instance(shell::Shell &shell, AppHost *host,
                        const std::vector<std::string> &arguments) {
  if (host != nullptr) host->later_start(arguments);
  bring_main_window_forward(shell, host);
}

void bring_main_window_forward(shell::Shell &shell, AppHost *host) {
  if (!shell.has_window(kMainWindow)) return;
  // Best effort: a window that cannot be shown or focused is left as it is.
  if (host == nullptr || tray_icon_hidden(*host)) (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

} // namespace tessaly::app
