// The tray icon's visibility goes through the shell; only the icon with id "main" is ours.
#include "src/commands/tray_commands.h"

#include "src/commands/windows.h"

namespace tessaly::commands {

Status set_tray_icon_visible(CommandHost &app, bool visible) {
  constexpr std::string_view kTrayId = "main";
  if (!app.has_tray_icon(kTrayId)) return fail("Tray icon not found");
  TRY_VOID(app.set_tray_icon_shown(kTrayId, visible));
  // A hidden icon's menu cannot be reached, so nothing could take the clicks back.
  if (!visible) end_unreachable_click_through(app);
  return {};
}

Status show_click_through_entry(CommandHost &app, bool shown) {
  const auto state = app.states().try_state<ClickThroughState>();
  if (!state || !state->show_entry) return {};
  return state->show_entry(shown);
}

} // namespace tessaly::commands
