// The settings portal's colour scheme and GNOME's own: see desktop_color_scheme.h. A reply or a
// signal that comes after the watch is gone finds its operations cancelled and touches nothing.
#include "src/platform/linux/desktop_color_scheme.h"

#include "src/common/log.h"
#include "src/platform/linux/portal_bus.h"

#include <gio/gio.h>

#include <string_view>

namespace tessaly::platform::linux_backend {
namespace {

// Keeps the desktop's light or dark preference current through a chain of asynchronous D-Bus
// steps. start opens a connection, on_connected subscribes to changes and then asks for the
// present value, and on_read and on_changed both end in take, which stores the scheme and tells
// the listener. The callbacks carry a bare pointer to the watch, so its destructor cancels what is
// pending, and a callback must rule out cancellation before it uses that pointer.
// gnome_color_scheme stands apart: it reads GSettings at once and shares no state with the watch.
constexpr Logger logger{"brevant_desktop::theme"};

constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char *kAppearance = "org.freedesktop.appearance";
constexpr const char *kColorScheme = "color-scheme";

bool cancelled(const GError *error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The portal's value, which the older Read wraps in one variant more than ReadOne.
ColorScheme scheme_of(GVariant *value) {
  // A reference of our own lets the loop release each level alike, while the caller's reference
  // stays the caller's.
  GVariant *inner = g_variant_ref(value);
  // ReadOne's value arrives here as a plain uint32 and takes no step; Read's arrives as a variant
  // around it and takes one. The bound of four stops a deeply nested reply, which then counts as
  // no preference.
  for (int depth = 0; depth < 4 && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT); ++depth) {
    GVariant *next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const ColorScheme scheme = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)
                                 ? color_scheme_of(g_variant_get_uint32(inner))
                                 : ColorScheme::NoPreference;
  g_variant_unref(inner);
  return scheme;
}

class PortalColorScheme final : public ColorSchemeWatch {
public:
  PortalColorScheme(ColorSchemeHeard heard, std::chrono::milliseconds wait)
      : heard_(std::move(heard)), wait_(wait), cancel_(g_cancellable_new()) {}
  // Cancelling comes first, so an open or a read still pending ends in the cancelled error. bus_
  // is null when the connection never came about, and then there is nothing to unsubscribe.
  ~PortalColorScheme() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (bus_ == nullptr) return;
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  // Pending callbacks hold this object's address, so it must not be copied.
  PortalColorScheme(const PortalColorScheme &) = delete;
  PortalColorScheme &operator=(const PortalColorScheme &) = delete;

  ColorScheme current() const override { return current_; }

  // A failure here is only logged: the watch stays usable and goes on answering NoPreference.
  void start(std::string address) {
    if (address.empty()) {
      GError *error = nullptr;
      gchar *found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (found == nullptr) {
        logger.info("theme: no session bus, so no settings portal: {}", take_gerror(error));
        return;
      }
      address = found;
      g_free(found);
    }
    // A connection of our own, not GIO's shared one. The message-bus flag makes it register with
    // the bus, without which calls and matches by bus name would not work.
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &PortalColorScheme::on_connected, this);
  }

private:
  static void on_connected(GObject *, GAsyncResult *result, gpointer data) {
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, &error);
    if (bus == nullptr) {
      // When cancelled, the watch behind `data` may already be gone, so it is cast only further
      // down, once a connection is in hand.
      if (!cancelled(error))
        logger.info("theme: no session bus, so no settings portal: {}", error->message);
      g_clear_error(&error);
      return;
    }
    auto *self = static_cast<PortalColorScheme *>(data);
    // The finish call gave us this reference; the destructor releases it.
    self->bus_ = bus;
    // Subscribed before the read, so a change made while it is under way is not missed.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortalBusName, kSettingsInterface, "SettingChanged", kPortalObjectPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalColorScheme::on_changed, self, nullptr);
    self->read("ReadOne");
  }

  void read(const char *method) {
    // Remembered so that on_read falls back once at most: an unknown-method error for Read itself
    // ends the attempt.
    read_one_ = std::string_view(method) == "ReadOne";
    // A reply of another type than (v) comes back as an error, so on_read can unpack without
    // checking. The time limit holds for each call, so the fallback to Read starts a fresh one.
    g_dbus_connection_call(bus_, kPortalBusName, kPortalObjectPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<int>(wait_.count()), cancel_,
                           &PortalColorScheme::on_read, this);
  }

  static void on_read(GObject *source, GAsyncResult *result, gpointer data) {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      if (cancelled(error)) return g_clear_error(&error);
      auto *self = static_cast<PortalColorScheme *>(data);
      // A portal older than ReadOne has only Read.
      if (self->read_one_ && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        g_clear_error(&error);
        return self->read("Read");
      }
      // The subscription stays in place after a failed read, so a later change is still heard.
      logger.info("theme: the settings portal gave no colour scheme: {}", take_gerror(error));
      return;
    }
    auto *self = static_cast<PortalColorScheme *>(data);
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A change heard while the read was under way is newer than its answer.
    if (!self->changed_) self->take(scheme_of(value));
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                         const gchar *, GVariant *parameters, gpointer data) {
    // g_variant_get needs exactly this signature, so a signal of another shape is dropped before
    // it is unpacked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar *space = nullptr;
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    // The two strings are borrowed from `parameters` and must not be freed; `value` is a reference
    // of ours, released below.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    auto *self = static_cast<PortalColorScheme *>(data);
    // The subscription filters on the namespace but not on the key, so changes to other appearance
    // settings arrive here too.
    if (std::string_view(space) == kAppearance && std::string_view(key) == kColorScheme) {
      self->changed_ = true;
      self->take(scheme_of(value));
    }
    g_variant_unref(value);
  }

  void take(ColorScheme scheme) {
    // Stored before the listener runs, so a call to current() from inside it gives the new scheme.
    // An unchanged scheme is reported again, since nothing compares it with the old one.
    current_ = scheme;
    if (heard_) heard_(scheme);
  }

  ColorSchemeHeard heard_;
  std::chrono::milliseconds wait_;
  GCancellable *cancel_ = nullptr;
  GDBusConnection *bus_ = nullptr;
  guint subscription_ = 0;
  bool read_one_ = true;
  // Once set it stays set, which makes on_read discard an answer older than the signal.
  bool changed_ = false;
  ColorScheme current_ = ColorScheme::NoPreference;
};

} // namespace

// Returns before any answer has come: current() says NoPreference until the thread's main loop has
// run the callbacks.
std::unique_ptr<ColorSchemeWatch> watch_portal_color_scheme(PortalColorSchemeOptions options,
                                                            ColorSchemeHeard heard) {
  auto watch = std::make_unique<PortalColorScheme>(std::move(heard), options.wait);
  watch->start(std::move(options.bus_address));
  return watch;
}

ColorScheme gnome_color_scheme() {
  GSettingsSchemaSource *source = g_settings_schema_source_get_default();
  GSettingsSchema *schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
             : nullptr;
  // g_settings_new ends the process when the schema is missing, so the schema is looked up first.
  if (!schema) return ColorScheme::NoPreference;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  // An installed schema may lack this key, and reading a missing key would end the process as
  // well.
  if (!has_key) return ColorScheme::NoPreference;
  GSettings *settings = g_settings_new("org.gnome.desktop.interface");
  gchar *scheme = g_settings_get_string(settings, "color-scheme");
  const std::string_view named = scheme ? scheme : "";
  // Any other value, "default" among them, counts as no preference.
  const ColorScheme out = named == "prefer-dark"    ? ColorScheme::Dark
                          : named == "prefer-light" ? ColorScheme::Light
                                                    : ColorScheme::NoPreference;
  g_free(scheme);
  g_object_unref(settings);
  return out;
}

} // namespace tessaly::platform::linux_backend
