// The X11 screen capture against a pattern drawn on the root window of a private X server:
// through MIT-SHM and through XGetImage, every pixel as drawn.
#include "src/platform/linux/x11_screen_capture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None

#include <cstdlib>

namespace tessaly::platform::linux_backend {
namespace {

// Eight vertical bars of known colours over the whole root, drawn as its background so the
// server keeps them when windows come and go.
struct Bar {
  std::uint8_t red, green, blue;
};
constexpr Bar kBars[] = {{255, 0, 0},   {0, 255, 0},    {0, 0, 255},    {255, 255, 255},
                         {200, 40, 90}, {30, 160, 220}, {250, 200, 20}, {10, 10, 10}};

// Draws the bars on the root of `display`; its width and height in `width`, `height`.
void draw_bars(Display *display, int &width, int &height) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  width = DisplayWidth(display, screen);
  height = DisplayHeight(display, screen);
  const Pixmap pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  const int bar_width = width / 8;
  for (int i = 0; i < 8; ++i) {
    XSetForeground(display, gc,
                   (unsigned long)kBars[i].red << 16 | kBars[i].green << 8 | kBars[i].blue);
    XFillRectangle(display, pixmap, gc, i * bar_width, 0,
                   i == 7 ? width - 7 * bar_width : bar_width, height);
  }
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XSync(display, False);
}

TEST(X11ScreenCapture, ReadsTheRootWindowThroughSharedMemoryAndWithGetImage) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) GTEST_SKIP() << "no X display; run under tests/support/with_display.sh";
  int width = 0, height = 0;
  draw_bars(display, width, height);
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "MIT-SHM" : "XGetImage");
    auto capture = make_x11_screen_capture({.shared_memory = shared});
    auto image = capture->capture_direct();
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    ASSERT_GE(image->row_pitch, std::uint32_t(width) * 4);
    int wrong = 0;
    for (int y = 0; y < height; y += 7)
      for (int x = 0; x < width; ++x) {
        const Bar &bar = kBars[std::min(x / (width / 8), 7)];
        const std::uint8_t *p = &image->pixels[std::size_t(y) * image->row_pitch + x * 4];
        wrong += p[0] != bar.blue || p[1] != bar.green || p[2] != bar.red;
      }
    EXPECT_EQ(wrong, 0);
  }
  // Not a Wayland session: the portal is not asked, and the text says why.
  ::unsetenv("WAYLAND_DISPLAY");
  const auto service = make_x11_screen_capture()->capture_through_service();
  ASSERT_FALSE(service);
  EXPECT_NE(service.error().message.find("not a Wayland session"), std::string::npos);
  XCloseDisplay(display);
}

} // namespace
} // namespace tessaly::platform::linux_backend
