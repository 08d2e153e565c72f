// The Settings portal stand-in: see settings_portal_double.h.
#include "tests/support/settings_portal_double.h"

#include "tests/support/bus_service.h"

#include <gio/gio.h>

#include <atomic>
#include <string_view>

namespace tessaly::testing {
namespace {

// Serves one desktop setting, the colour scheme, and announces its changes on the bus. Reads
// arrive in Impl::on_call(), which answers from `scheme` and counts them; set_color_scheme()
// stores a new value and broadcasts it. A second connection, `other`, sends the same signal
// without owning the portal's name, so a test can see whether a listener tells the two senders
// apart. `scheme` and `reads` are atomic because the test and the bus callbacks share them.
constexpr const char *kPath = "/org/freedesktop/portal/desktop";
constexpr const char *kInterface = "org.freedesktop.portal.Settings";

constexpr const char *kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/></interface></node>";

// Returns a floating variant, which the emitting call takes over, so callers have nothing to
// release.
GVariant *setting_changed(std::uint32_t color_scheme) {
  return g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                       g_variant_new_uint32(color_scheme));
}

} // namespace

// Lives on the heap at a fixed address, because the bus callbacks hold a plain pointer to it.
// `bus` is set by serve(), so signals can be sent only after the service has started.
struct SettingsPortalDouble::Impl {
  Impl(std::uint32_t scheme, bool read_one) : scheme(scheme), read_one(read_one) {}
  bool serve(GDBusConnection *connection) {
    bus = connection;
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_property, nullptr, {}};
    g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registered object holds its own reference to the interface description, so the parsed
    // node can go at once.
    g_dbus_node_info_unref(node);
    return own_bus_name(connection, "org.freedesktop.portal.Desktop");
  }
  // The version agrees with what on_call() offers: 2 when ReadOne works, 1 when only Read does.
  static GVariant *on_property(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                               const gchar *, GError **, gpointer data) {
    return g_variant_new_uint32(static_cast<Impl *>(data)->read_one ? 2 : 1);
  }
  static void on_call(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                      const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                      gpointer data) {
    auto *self = static_cast<Impl *>(data);
    const std::string_view name = method;
    // The XML lists ReadOne in both cases, so the refusal is made here, with the error a client
    // gets for a method that does not exist.
    if (name == "ReadOne" && !self->read_one)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                   G_DBUS_ERROR_UNKNOWN_METHOD, "No such method");
    const gchar *space = nullptr;
    const gchar *key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (std::string_view(space) != "org.freedesktop.appearance" ||
        std::string_view(key) != "color-scheme")
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    // Counted after the checks above, so refused methods and unknown settings do not show in
    // reads().
    ++self->reads;
    GVariant *value = g_variant_new_uint32(self->scheme.load());
    // Read wraps the value once more than ReadOne: for scheme 1, ReadOne answers a variant holding
    // the number 1, and Read a variant holding a variant holding 1.
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  std::atomic<std::uint32_t> scheme;
  const bool read_one;
  std::atomic<int> reads{0};
  GDBusConnection *bus = nullptr;
  GDBusConnection *other = nullptr; // another program's connection, made when first used
  // Last: it answers calls into the members above until it is gone.
  std::unique_ptr<BusService> service;
};

SettingsPortalDouble::SettingsPortalDouble(const std::string &address, std::uint32_t color_scheme,
                                           bool read_one)
    : impl_(std::make_unique<Impl>(color_scheme, read_one)) {
  Impl *impl = impl_.get();
  // Created after Impl, since serve() writes into Impl's members when the service calls it.
  impl->service = std::make_unique<BusService>(
      address, [impl](GDBusConnection *bus) { return impl->serve(bus); });
  if (!impl->service->ok()) return;
  // A connection of its own, not GLib's shared one. MESSAGE_BUS_CONNECTION registers it with the
  // bus, which gives it a unique name different from the portal's. On failure it stays null and
  // ok() is false.
  impl->other = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

SettingsPortalDouble::~SettingsPortalDouble() {
  if (impl_->other) {
    g_dbus_connection_close_sync(impl_->other, nullptr, nullptr);
    g_object_unref(impl_->other);
  }
}

bool SettingsPortalDouble::ok() const {
  return impl_->service->ok() && impl_->other != nullptr;
}

int SettingsPortalDouble::reads() const {
  return impl_->reads.load();
}

// The value is stored before the signal goes out, so a client that reads again on the signal gets
// the new one. The flush makes sure the signal has left this process, not that listeners have
// handled it.
void SettingsPortalDouble::set_color_scheme(std::uint32_t color_scheme) {
  impl_->scheme = color_scheme;
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kPath, kInterface, "SettingChanged",
                                setting_changed(color_scheme), nullptr);
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

// `scheme` is left alone, so a later read still gives the portal's own value, whatever this signal
// said.
void SettingsPortalDouble::send_as_another_program(std::uint32_t color_scheme) {
  g_dbus_connection_emit_signal(impl_->other, nullptr, kPath, kInterface, "SettingChanged",
                                setting_changed(color_scheme), nullptr);
  // The bus handles one connection's messages in order: once it has answered this call, it has
  // handed the signal to every listener.
  GVariant *id = g_dbus_connection_call_sync(
      impl_->other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Null when the call failed or took over 5 seconds; the id itself is not needed, only the wait
  // for it.
  if (id) g_variant_unref(id);
}

} // namespace tessaly::testing
