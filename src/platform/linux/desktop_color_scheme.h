// The desktop's light or dark preference on Linux. The settings portal
// (org.freedesktop.portal.Settings) states it as "color-scheme" of "org.freedesktop.appearance":
// the watch reads it once and then follows the portal's SettingChanged, taking both only from
// the portal's own bus name. It lives on the main context of the thread that makes it (GTK's
// loop): the connection is opened and the first read made without blocking that loop, the read
// bounded in time. Where no portal runs, or it states nothing, the watch says no preference.
#pragma once

#include "src/platform/color_scheme.h"

#include <chrono>
#include <memory>
#include <string>

namespace tessaly::platform::linux_backend {

struct PortalColorSchemeOptions {
  std::string bus_address;              // empty: the session bus
  std::chrono::milliseconds wait{5000}; // the first read's answer
};

std::unique_ptr<ColorSchemeWatch> watch_portal_color_scheme(PortalColorSchemeOptions options,
                                                            ColorSchemeHeard heard);

// GNOME's own "color-scheme" (org.gnome.desktop.interface, through GSettings), read now; no
// preference where its schema is not installed.
ColorScheme gnome_color_scheme();

} // namespace tessaly::platform::linux_backend
