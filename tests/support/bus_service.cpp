// The stand-in service's thread: see bus_service.h.
#include "tests/support/bus_service.h"

namespace tessaly::testing {

// Context and loop exist before the thread starts because run() uses both; up.get() then blocks
// until run() has connected and tried setup, so ok() is settled once construction ends.
BusService::BusService(std::string address, std::function<bool(GDBusConnection *)> setup) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<bool> ready;
  auto up = ready.get_future();
  thread_ = std::thread([this, address = std::move(address), setup = std::move(setup), &ready] {
    run(address, setup, ready);
  });
  ok_ = up.get();
}

BusService::~BusService() {
  // run() owns the context while it is pushed, so the quit is queued for the service's thread.
  // Queued before g_main_loop_run() starts, it still ends the loop; a direct quit at that moment
  // would be lost.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusService::run(const std::string &address,
                     const std::function<bool(GDBusConnection *)> &setup,
                     std::promise<bool> &ready) {
  // GDBus delivers calls on an object to the context that was thread-default when it was
  // registered, so this must come before setup.
  g_main_context_push_thread_default(context_);
  GDBusConnection *bus =
      address.empty()
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
  const bool serving = bus && setup(bus);
  ready.set_value(serving);
  if (serving) g_main_loop_run(loop_);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Dispatches, without blocking, what is still queued after the close, while the context belongs
  // to this thread.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

bool own_bus_name(GDBusConnection *bus, const char *name) {
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1; // the primary owner
}

std::string portal_handle_path(const gchar *sender, const char *kind, GVariant *options,
                               const char *key) {
  // With sender ":1.42", kind "request" and token "abc" the path ends in request/1_42/abc.
  std::string part = sender[0] == ':' ? sender + 1 : sender;
  for (char &c : part)
    if (c == '.') c = '_';
  const gchar *token = "t";
  // A missing key or a value that is no string leaves token at "t"; "&s" borrows from options, so
  // there is nothing to free.
  if (options) g_variant_lookup(options, key, "&s", &token);
  return std::string("/org/freedesktop/portal/desktop/") + kind + "/" + part + "/" + token;
}

std::string session_bus_address() {
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string out = address ? address : "";
  g_free(address);
  return out;
}

} // namespace tessaly::testing
