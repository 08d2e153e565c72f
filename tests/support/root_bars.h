// A known picture on the X server's root window for the screen capture tests: eight vertical
// bars of distinct colours over the whole root, set as its background so the server repaints
// them wherever a window goes away. Header only: the includer links X11, and undoes Xlib's
// Status macro after its own X11 includes.
#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>

namespace tessaly::testing {

struct RootBar {
  std::uint8_t red, green, blue;
};
inline constexpr RootBar kRootBars[] = {{230, 30, 30},   {30, 200, 60},  {40, 60, 220},
                                        {240, 240, 240}, {200, 40, 150}, {30, 160, 220},
                                        {250, 200, 20},  {90, 90, 90}};

// The bar at column `x` of a root `root_width` wide, the colours turned by `turn` places.
inline const RootBar &root_bar_at(int x, int root_width, int turn = 0) {
  return kRootBars[(std::min(x / (root_width / 8), 7) + turn) % 8];
}

// Draws the bars, turned by `turn`, and waits until the server has them.
inline void draw_root_bars(Display *display, int turn = 0) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  const Pixmap pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  const int bar_width = width / 8;
  for (int i = 0; i < 8; ++i) {
    const RootBar &bar = root_bar_at(i * bar_width, width, turn);
    XSetForeground(display, gc,
                   static_cast<unsigned long>(bar.red) << 16 | bar.green << 8 | bar.blue);
    XFillRectangle(display, pixmap, gc, i * bar_width, 0,
                   i == 7 ? width - 7 * bar_width : bar_width, height);
  }
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XSync(display, False);
}

} // namespace tessaly::testing
