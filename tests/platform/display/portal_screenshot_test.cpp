// The screenshot portal's request on a private session bus, answered by a stand-in for
// xdg-desktop-portal that runs in this process on a connection of its own: a picture file
// named in the Response signal, a cancel, a request never answered, and no portal at all.
#include "src/platform/linux/portal_screenshot.h"
#include "src/platform/linux/x11_screen_capture.h"
#include "tests/support/bus_service.h"
#include "tests/support/temp_dir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

// Runs the screenshot client code against an in-process D-Bus object. PortalDouble hands its serve
// method to a BusService, which supplies the connection. Each call then reaches on_call, which
// records the options, returns a request handle and, unless told to stay silent, emits Response on
// that handle's path. The first test goes through the capture object and checks pixels, the second
// calls portal_screenshot with a short timeout, and the third feeds a bad file straight to the
// reader.
constexpr const char *kIntrospection =
    "<node><interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='Screenshot'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='o' name='handle' direction='out'/></method></interface></node>";

// All three replies return a handle from the method call; they differ only in the Response signal:
// code 0 with a uri, code 1 with no results, or no signal.
enum class Reply { Picture, Cancel, Never };

// The portal: owns its name on the session bus and answers each Screenshot request as told.
class PortalDouble {
public:
  PortalDouble(Reply reply, std::string uri) : reply_(reply), uri_(std::move(uri)) {}
  bool ok() const { return service_.ok(); }
  int requests() const { return requests_; }
  std::string last_options() const { return last_options_; }

private:
  // The object is registered before the name is requested, so a client that sees the name owned
  // also finds the object. The node can be released straight after, because the registration holds
  // its own reference to the interface description.
  bool serve(GDBusConnection *bus) {
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&PortalDouble::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return tessaly::testing::own_bus_name(bus, "org.freedesktop.portal.Desktop");
  }

  static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *, const gchar *,
                      const gchar *, GVariant *parameters, GDBusMethodInvocation *invocation,
                      gpointer data) {
    auto *self = static_cast<PortalDouble *>(data);
    ++self->requests_;
    const gchar *parent = nullptr;
    GVariant *options = nullptr;
    // "&s" borrows the string from the parameters, while "@a{sv}" yields a new reference that must
    // be released once the path has been worked out.
    g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
    gchar *printed = g_variant_print(options, FALSE);
    // Stored before the reply goes out, so a test reading it after its capture has returned sees
    // that request's options.
    self->last_options_ = printed;
    g_free(printed);
    const std::string path =
        tessaly::testing::portal_handle_path(sender, "request", options, "handle_token");
    g_variant_unref(options);
    // This call consumes the invocation, which must not be used afterwards. The handle is sent
    // ahead of the signal that refers to it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    if (self->reply_ == Reply::Never) return;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (self->reply_ == Reply::Picture)
      g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(self->uri_.c_str()));
    // Sent to the caller alone, not broadcast. Building the tuple also consumes the results
    // builder, so it needs no clearing.
    g_dbus_connection_emit_signal(
        bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
        g_variant_new("(ua{sv})", self->reply_ == Reply::Picture ? 0u : 1u, &results), nullptr);
  }

  Reply reply_;
  std::string uri_;
  std::atomic<int> requests_{0};
  std::string last_options_;
  // Last: it answers calls into the members above until it is gone.
  tessaly::testing::BusService service_{tessaly::testing::session_bus_address(),
                                        [this](GDBusConnection *bus) { return serve(bus); }};
};

// A 40 x 30 PNG: left half red, right half blue.
std::string write_picture(const std::filesystem::path &file) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
  guint8 *data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Rows are stepped by the stride, since a row may be padded beyond its 40 * 3 = 120 bytes.
      guint8 *p = data + y * stride + x * 3;
      p[0] = x < 20 ? 250 : 0;
      p[1] = 0;
      p[2] = x < 20 ? 0 : 240;
    }
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  gchar *uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

bool on_a_private_bus() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

TEST(PortalScreenshot, AsksThePortalAndReadsThePictureItNames) {
  if (!on_a_private_bus()) GTEST_SKIP() << "no session bus; run under on_private_bus.sh";
  tessaly::testing::TempDir dir;
  const std::string uri = write_picture(dir.path() / "Screenshot.png");
  PortalDouble portal(Reply::Picture, uri);
  ASSERT_TRUE(portal.ok());
  // In a Wayland session the capture's second way is the portal.
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  const auto image = make_x11_screen_capture()->capture_through_service();
  ::unsetenv("WAYLAND_DISPLAY");
  // WAYLAND_DISPLAY is already unset here, so a failed ASSERT, which returns at once, cannot leave
  // it set for later tests.
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(portal.requests(), 1);
  EXPECT_NE(portal.last_options().find("'interactive': <false>"), std::string::npos)
      << portal.last_options();
  ASSERT_EQ(image->width, 40);
  ASSERT_EQ(image->height, 30);
  const auto bytes = image->bytes();
  // Four bytes a pixel: in row 5, pixel 4 starts at byte 16 and pixel 30 at byte 120, one in each
  // half.
  const std::uint8_t *left = &bytes[5 * image->row_pitch + 4 * 4];
  const std::uint8_t *right = &bytes[5 * image->row_pitch + 30 * 4];
  // The capture is in blue, green, red order, so the file's red 250 is expected in the third byte.
  EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{0, 0, 250}));
  EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{240, 0, 0}));
}

TEST(PortalScreenshot, ACancelNoAnswerOrNoPortalIsAFailureThatSaysWhich) {
  if (!on_a_private_bus()) GTEST_SKIP() << "no session bus; run under on_private_bus.sh";
  struct Case {
    std::optional<Reply> reply; // none: no portal on the bus
    const char *text;
  };
  for (const Case &c : {Case{Reply::Cancel, "the screenshot was cancelled"},
                        Case{Reply::Never, "the screenshot portal did not answer in 300 ms"},
                        Case{std::nullopt, "the screenshot portal refused the request"}}) {
    // Scoped to one turn of the loop, so the last case does not meet a double left by an earlier
    // one.
    std::optional<PortalDouble> portal;
    if (c.reply) {
      portal.emplace(*c.reply, "");
      ASSERT_TRUE(portal->ok());
    }
    // The timeout must match the "300 ms" in the expected text above.
    const auto image = portal_screenshot(300ms);
    ASSERT_FALSE(image) << c.text;
    // rfind from position 0 matches only a prefix, so the message may go on with further detail.
    EXPECT_EQ(image.error().message.rfind(c.text, 0), 0u) << image.error().message;
  }
}

TEST(PortalScreenshot, AFileThatIsNotAPictureIsNamedInTheFailure) {
  tessaly::testing::TempDir dir;
  const auto file = dir.path() / "not-a-picture.png";
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(file) << "plain text";
  const auto image = read_picture_file(file.c_str());
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message.rfind("cannot read the screenshot file: ", 0), 0u);
}

} // namespace
} // namespace tessaly::platform::linux_backend
