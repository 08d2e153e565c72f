// What every client of the desktop portals shares: a session-bus connection of its own (so
// its signals go to the context its caller chooses), the portal's name and path, and the way
// the portal writes our bus name into request and session paths.
#pragma once

#include "src/common/result.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::platform::linux_backend {

inline constexpr const char *kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char *kPortalObjectPath = "/org/freedesktop/portal/desktop";

// A new connection to the bus at `address` (empty: the session bus); the caller unrefs it.
Result<GDBusConnection *> open_portal_bus(const std::string &address = {});

// A token of our own for "handle_token" and "session_handle_token" options.
std::string new_portal_token();
// The path the portal gives the request or session (`kind`: "request", "session") that was made
// with `token` by the caller on `bus`: our bus name ":1.42" is written "1_42" in it.
std::string portal_handle_path(GDBusConnection *bus, const char *kind, const std::string &token);

// The "version" property of a portal interface, bounded by `wait`: none when the portal
// answers something else than a number, an error when the read fails or is not answered.
Result<std::optional<std::uint32_t>>
read_portal_version(GDBusConnection *bus, const char *interface, std::chrono::milliseconds wait);

// The error's message (or "unknown error"); the error is freed.
std::string take_gerror(GError *error);

} // namespace tessaly::platform::linux_backend
