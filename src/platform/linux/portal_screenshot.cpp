// The portal's request handle is known before the call (its path is built from our bus name
// and a token of ours), so the Response signal is subscribed first and cannot be missed. The
// wait runs a main context of this call's own on the calling thread, bounded, so the caller's
// loop (GTK's, when there is one) is never entered.
#include "src/platform/linux/portal_screenshot.h"

#include "src/platform/linux/portal_bus.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

namespace tessaly::platform::linux_backend {
namespace {

constexpr const char *kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;

struct Answer {
  std::optional<guint32> response;
  std::string uri;
};

void on_response(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                 GVariant *parameters, gpointer data) {
  auto *answer = static_cast<Answer *>(data);
  guint32 response = 2;
  GVariant *results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  if (results) {
    const gchar *uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri) && uri) answer->uri = uri;
    g_variant_unref(results);
  }
  answer->response = response;
}

gboolean on_time_out(gpointer flag) {
  *static_cast<bool *>(flag) = true;
  return G_SOURCE_REMOVE;
}

} // namespace

Result<ScreenImage> read_picture_file(const char *path) {
  GError *error = nullptr;
  GdkPixbuf *loaded = gdk_pixbuf_new_from_file(path, &error);
  if (loaded == nullptr) return fail("cannot read the screenshot file: {}", take_gerror(error));
  const std::unique_ptr<GdkPixbuf, Unref> pixbuf(loaded);
  const int width = gdk_pixbuf_get_width(loaded), height = gdk_pixbuf_get_height(loaded);
  const int channels = gdk_pixbuf_get_n_channels(loaded);
  if (gdk_pixbuf_get_colorspace(loaded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(loaded) != 8 || channels < 3)
    return fail("the screenshot file is not an 8-bit RGB picture");
  const int stride = gdk_pixbuf_get_rowstride(loaded);
  const guint8 *data = gdk_pixbuf_read_pixels(loaded);
  ScreenImage image{.width = width,
                    .height = height,
                    .row_pitch = static_cast<std::uint32_t>(width) * 4,
                    .pixels = {},
                    .holder = {},
                    .held = {}};
  image.pixels.resize(std::size_t(image.row_pitch) * height);
  for (int y = 0; y < height; ++y) {
    const guint8 *source = data + std::size_t(y) * stride;
    std::uint8_t *target = image.pixels.data() + std::size_t(y) * image.row_pitch;
    for (int x = 0; x < width; ++x, source += channels, target += 4) {
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
      target[3] = 0;
    }
  }
  return image;
}

Result<ScreenImage> portal_screenshot(std::chrono::milliseconds wait) {
  GError *error = nullptr;
  // A connection of this call's own, so its signals come to this thread's context alone.
  gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return fail("no session bus: {}", take_gerror(error));
  GMainContext *context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Bus bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  auto finish = [&](Result<ScreenImage> result) {
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    bus.reset();
    // What the closed connection still queued on our context is dropped with it.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
  };
  if (!bus) return finish(fail("no session bus: {}", take_gerror(error)));

  static std::atomic<unsigned> next_token{0};
  const std::string token = fmt::format("tessaly{}_{}", ::getpid(), next_token++);
  const std::string request_path =
      fmt::format("{}/request/{}/{}", kPortalPath,
                  portal_sender_part(g_dbus_connection_get_unique_name(bus.get())), token);
  Answer answer;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus.get(), nullptr, "org.freedesktop.portal.Request", "Response", request_path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GVariant *reply = g_dbus_connection_call_sync(
      bus.get(), kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kPortalCallWait).count()), nullptr, &error);
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    return finish(fail("the screenshot portal refused the request: {}", take_gerror(error)));
  }
  g_variant_unref(reply);

  bool timed_out = false;
  GSource *timer = g_timeout_source_new(static_cast<guint>(wait.count()));
  g_source_set_callback(timer, on_time_out, &timed_out, nullptr);
  g_source_attach(timer, context);
  while (!answer.response && !timed_out)
    g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_dbus_connection_signal_unsubscribe(bus.get(), subscription);

  if (!answer.response)
    return finish(fail("the screenshot portal did not answer in {} ms", wait.count()));
  if (*answer.response == 1) return finish(fail("the screenshot was cancelled"));
  if (*answer.response != 0)
    return finish(fail("the screenshot portal ended the request (response {})", *answer.response));
  gchar *path = g_filename_from_uri(answer.uri.c_str(), nullptr, &error);
  if (path == nullptr)
    return finish(
        fail("the screenshot portal answered no file ({}): {}", answer.uri, take_gerror(error)));
  auto image = read_picture_file(path);
  g_free(path);
  return finish(std::move(image));
}

} // namespace tessaly::platform::linux_backend
