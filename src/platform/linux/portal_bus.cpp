// The portal clients' shared bus work: see portal_bus.h.
#include "src/platform/linux/portal_bus.h"

namespace tessaly::platform::linux_backend {

std::string take_gerror(GError *error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::string portal_sender_part(const char *unique_name) {
  std::string part = unique_name[0] == ':' ? unique_name + 1 : unique_name;
  for (char &c : part)
    if (c == '.') c = '_';
  return part;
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
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return fail("no session bus: {}", take_gerror(error));
  return bus;
}

} // namespace tessaly::platform::linux_backend
