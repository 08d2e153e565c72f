// logind wake notices: see logind_sleep_watch.h.
#include "src/platform/linux/logind_sleep_watch.h"

#include <gio/gio.h>

namespace tessaly::platform::linux_backend {
namespace {

// Turns a bus signal into a plain callback that lasts as long as the caller wants it. `on_resume`
// stores the connection, the callback and the subscription id in one shared object and returns it
// as an opaque pointer. The signal handler holds only that object's raw address, so the
// subscription ends with the last copy of the pointer.
struct Subscription {
  GDBusConnection *bus = nullptr;
  guint id = 0;
  std::function<void()> resumed;
  ~Subscription() {
    // Unsubscribing needs the connection, so the reference to it is given up afterwards.
    if (bus != nullptr && id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
    if (bus != nullptr) g_object_unref(bus);
  }
};

void on_prepare_for_sleep(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                          const gchar *, GVariant *parameters, gpointer data) {
  gboolean going_to_sleep = TRUE;
  // g_variant_get requires a matching format, so a signal with other arguments is ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) static_cast<Subscription *>(data)->resumed();
}

} // namespace

Result<std::shared_ptr<void>> LogindSleepWatch::on_resume(std::function<void()> resumed) {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no system bus";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
  }
  auto subscription = std::make_shared<Subscription>();
  subscription->bus = bus;
  subscription->resumed = std::move(resumed);
  subscription->id = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
      subscription.get(), nullptr);
  return std::shared_ptr<void>(subscription);
}

} // namespace tessaly::platform::linux_backend
