// The request and its bounded wait are the shared portal request (portal_request.h).
#include "src/platform/linux/portal_screenshot.h"

#include "src/platform/linux/portal_request.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <string>

namespace tessaly::platform::linux_backend {
namespace {

// Asks the desktop portal for one non-interactive screenshot and decodes the file it names into
// four-byte pixels. portal_screenshot sends the request under a fresh token and sorts its end into
// a failed request, a cancel, another non-zero response, or a file URI. Only response 0 gets as
// far as read_picture_file, which takes a local path, so the URI is converted first.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

} // namespace

Result<ScreenImage> read_picture_file(const char *path) {
  GError *error = nullptr;
  GdkPixbuf *loaded = gdk_pixbuf_new_from_file(path, &error);
  if (loaded == nullptr) return fail("cannot read the screenshot file: {}", take_gerror(error));
  // Owns the pixbuf from here on, so the format refusal below releases it too, and `data` stays
  // valid until the copy is done.
  const std::unique_ptr<GdkPixbuf, Unref> pixbuf(loaded);
  const int width = gdk_pixbuf_get_width(loaded), height = gdk_pixbuf_get_height(loaded);
  const int channels = gdk_pixbuf_get_n_channels(loaded);
  if (gdk_pixbuf_get_colorspace(loaded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(loaded) != 8 || channels < 3)
    return fail("the screenshot file is not an 8-bit RGB picture");
  // Source rows may be padded: 5 pixels of 3 channels are 15 bytes but may sit 16 apart. Stepping
  // by width times channels would skew the picture.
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
    // The source advances by 3 or 4 bytes and the target by 4; a fourth source channel is skipped,
    // not blended.
    for (int x = 0; x < width; ++x, source += channels, target += 4) {
      // Red and blue trade places: source 10, 20, 30 becomes 30, 20, 10, 0.
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
      target[3] = 0;
    }
  }
  return image;
}

Result<ScreenImage> portal_screenshot(std::chrono::milliseconds wait) {
  auto bus = PortalBus::open();
  if (!bus) return tl::unexpected(bus.error());
  const std::string token = new_portal_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  auto answer = bus->request("org.freedesktop.portal.Screenshot", "Screenshot",
                             g_variant_new("(sa{sv})", "", &options), token, kPortalCallWait, wait);
  if (!answer) {
    if (answer.error().kind == PortalFailure::Kind::NoAnswer)
      return fail("the screenshot portal did not answer in {} ms", wait.count());
    return fail("the screenshot portal refused the request: {}", answer.error().detail);
  }
  if (answer->response == 1) return fail("the screenshot was cancelled");
  if (answer->response != 0)
    return fail("the screenshot portal ended the request (response {})", answer->response);
  const gchar *uri = "";
  // "&s" borrows the string from the results, so `uri` must not outlive `answer`. A missing "uri"
  // leaves the initial value in place.
  if (answer->results) g_variant_lookup(answer->results, "uri", "&s", &uri);
  GError *error = nullptr;
  gchar *path = g_filename_from_uri(uri, nullptr, &error);
  if (path == nullptr)
    return fail("the screenshot portal answered no file ({}): {}", uri, take_gerror(error));
  auto image = read_picture_file(path);
  // GLib allocated the path; it is released whether or not the decoding succeeded.
  g_free(path);
  return image;
}

} // namespace tessaly::platform::linux_backend
