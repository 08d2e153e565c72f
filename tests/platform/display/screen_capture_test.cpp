// The X11 screen capture against a pattern drawn on the root window of a private X server:
// through MIT-SHM and through XGetImage, every pixel as drawn, also when the memory of an
// earlier picture is used again; and of two monitors, only the primary one.
#include "src/platform/linux/x11_screen_capture.h"

#include <gtest/gtest.h>

// Xlib's macros after gtest, which has a None of its own.
#include "tests/support/root_bars.h"
#include "tests/support/two_monitors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None

#include <cstdlib>

#include <fmt/format.h>

namespace tessaly::platform::linux_backend {
namespace {

using tessaly::testing::draw_root_bars;
using tessaly::testing::root_bar_at;
using tessaly::testing::RootBar;

// How many pixels of every seventh row differ from the bars turned by `turn`; the picture
// starts `left` pixels into a root window `root_width` wide.
int wrong_pixels(const ScreenImage &image, int turn, int left = 0, int root_width = 0) {
  if (root_width == 0) root_width = image.width;
  int wrong = 0;
  for (int y = 0; y < image.height; y += 7)
    for (int x = 0; x < image.width; ++x) {
      const RootBar &bar = root_bar_at(left + x, root_width, turn);
      const std::uint8_t *p = &image.bytes()[std::size_t(y) * image.row_pitch + x * 4];
      wrong += p[0] != bar.blue || p[1] != bar.green || p[2] != bar.red;
    }
  return wrong;
}

TEST(X11ScreenCapture, ReadsTheRootWindowThroughSharedMemoryAndWithGetImage) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) GTEST_SKIP() << "no X display; run under tests/support/with_display.sh";
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "MIT-SHM" : "XGetImage");
    auto capture = make_x11_screen_capture({.shared_memory = shared});
    draw_root_bars(display, 0);
    auto first = capture->capture_direct();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->width, width);
    ASSERT_EQ(first->height, height);
    ASSERT_GE(first->row_pitch, std::uint32_t(width) * 4);
    EXPECT_EQ(wrong_pixels(*first, 0), 0);
    // A picture still held is never written over by the next capture, and one given back is
    // read afresh when its memory is used again.
    draw_root_bars(display, 3);
    auto second = capture->capture_direct();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(wrong_pixels(*second, 3), 0);
    EXPECT_EQ(wrong_pixels(*first, 0), 0);
    first = fail("given back");
    second = fail("given back");
    draw_root_bars(display, 5);
    auto third = capture->capture_direct();
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(wrong_pixels(*third, 5), 0);
  }
  // Not a Wayland session: the portal is not asked, and the text says why.
  ::unsetenv("WAYLAND_DISPLAY");
  const auto service = make_x11_screen_capture()->capture_through_service();
  ASSERT_FALSE(service);
  EXPECT_NE(service.error().message.find("not a Wayland session"), std::string::npos);
  XCloseDisplay(display);
}

// Under Xorg with two monitors side by side: only RandR's primary one is taken, wherever it is.
TEST(X11ScreenCapture, TakesOnlyThePrimaryMonitor) {
  using tessaly::testing::kMonitorHeight;
  using tessaly::testing::kMonitorWidth;
  if (auto lit = tessaly::testing::light_two_monitors(1); !lit)
    GTEST_SKIP() << "two monitors cannot be set up here (" << lit.error().message
                 << "); run under tests/support/with_two_monitors.sh";
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(DisplayWidth(display, DefaultScreen(display)), 2 * kMonitorWidth);
  draw_root_bars(display, 2);
  for (const int primary : {1, 0}) {
    if (primary == 0) {
      XRRScreenResources *resources = XRRGetScreenResources(display, DefaultRootWindow(display));
      XRRSetOutputPrimary(display, DefaultRootWindow(display), resources->outputs[0]);
      XRRFreeScreenResources(resources);
      XSync(display, False);
    }
    for (const bool shared : {true, false}) {
      SCOPED_TRACE(fmt::format("primary {}, {}", primary, shared ? "MIT-SHM" : "XGetImage"));
      const auto image = make_x11_screen_capture({.shared_memory = shared})->capture_direct();
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->width, kMonitorWidth);
      EXPECT_EQ(image->height, kMonitorHeight);
      EXPECT_EQ(wrong_pixels(*image, 2, primary * kMonitorWidth, 2 * kMonitorWidth), 0);
    }
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace tessaly::platform::linux_backend
