// The portal clients' shared bus work: see portal_bus.h.
#include "src/platform/linux/portal_bus.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

namespace tessaly::platform::linux_backend {

// Opens bus connections and works out the names and paths by which portal calls and their signals
// are matched. Each GLib failure here passes through take_gerror, which copies the message before
// the error is freed, so the returned text stands on its own. A token from new_portal_token has to
// go both into the call's options and into portal_handle_path, or the path listened on is not the
// one the portal signals from.
std::string take_gerror(GError *error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The process id tells running programs apart and the atomic counter tells calls apart: process
// 4321 gets tessaly4321_0, then tessaly4321_1.
std::string new_portal_token() {
  static std::atomic<unsigned> next{0};
  return fmt::format("tessaly{}_{}", ::getpid(), next++);
}

std::string portal_handle_path(GDBusConnection *bus, const char *kind, const std::string &token) {
  const char *unique_name = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique_name[0] == ':' ? unique_name + 1 : unique_name;
  for (char &c : sender)
    if (c == '.') c = '_';
  return fmt::format("{}/{}/{}/{}", kPortalObjectPath, kind, sender, token);
}

Result<std::optional<std::uint32_t>>
read_portal_version(GDBusConnection *bus, const char *interface, std::chrono::milliseconds wait) {
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(
      bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(wait.count()), nullptr, &error);
  if (reply == nullptr) return fail("{}", take_gerror(error));
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  // The type is checked first because g_variant_get_uint32 accepts no other; anything else leaves
  // `version` empty, which is still a success.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

Result<GDBusConnection *> open_portal_bus(const std::string &address) {
  GError *error = nullptr;
  std::string where = address;
  if (where.empty()) {
    gchar *found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (found == nullptr) return fail("no session bus: {}", take_gerror(error));
    where = found;
    g_free(found);
  }
  // MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which gives the connection the
  // unique name portal_handle_path needs.
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return fail("no session bus: {}", take_gerror(error));
  return bus;
}

} // namespace tessaly::platform::linux_backend
