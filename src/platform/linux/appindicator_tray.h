// The tray through Ayatana AppIndicator: a StatusNotifierItem on the session bus with its menu
// exported over D-Bus (com.canonical.dbusmenu), falling back to an XEmbed icon where no
// StatusNotifier host runs. GTK, so the event-loop thread only.
#pragma once

#include "src/platform/tray_icon.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tessaly::platform::linux_backend {

struct TrayIconOptions {
  std::string id;    // the item's id on the bus
  std::string title; // what the panel shows on hover
  TrayShade shade = TrayShade::White;
  // Where the two icon images are written; empty: "tessaly/tray-icons" in the user's runtime
  // folder.
  std::filesystem::path icon_folder;
  // The item a click on the icon itself stands for: StatusNotifier panels give the icon's own
  // click only as the middle button's "secondary activate", which AppIndicator turns into a
  // click on one menu item.
  std::string icon_click_item;
};

Result<std::unique_ptr<Tray>> make_appindicator_tray(TrayIconOptions options, TrayEvents events);

} // namespace tessaly::platform::linux_backend
