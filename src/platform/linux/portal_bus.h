// What every client of the desktop portals shares: a session-bus connection of its own (so
// its signals go to the context its caller chooses), the portal's name and path, and the way
// the portal writes our bus name into request and session paths.
#pragma once

#include "src/common/result.h"

#include <gio/gio.h>

#include <string>

namespace tessaly::platform::linux_backend {

inline constexpr const char *kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char *kPortalObjectPath = "/org/freedesktop/portal/desktop";

// A new connection to the bus at `address` (empty: the session bus); the caller unrefs it.
Result<GDBusConnection *> open_portal_bus(const std::string &address = {});

// ":1.42" as the portal writes it in request paths: "1_42".
std::string portal_sender_part(const char *unique_name);

// The error's message (or "unknown error"); the error is freed.
std::string take_gerror(GError *error);

} // namespace tessaly::platform::linux_backend
