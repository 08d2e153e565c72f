// The window blends when it has 32 bits of depth (an alpha channel beside the colour) and a
// compositing manager owns the screen's "_NET_WM_CM_S<n>" selection, as window managers
// announce it.
#include "src/platform/linux/x11_window_shapes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef Status // Xlib's, which would shadow ours

#include <fmt/format.h>

#include <algorithm>
#include <climits>

namespace tessaly::platform::linux_backend {
namespace {

// Shape rectangles carry signed 16-bit positions, so a value out of range is pinned to the nearest
// end: 40000 becomes 32767, where a bare cast would wrap it to -25536.
short to_short(int value) {
  return static_cast<short>(std::clamp(value, SHRT_MIN, SHRT_MAX));
}
// Widths and heights are unsigned 16-bit: 70000 becomes 65535 rather than wrapping to 4464.
unsigned short to_extent(int value) {
  return static_cast<unsigned short>(std::clamp(value, 0, USHRT_MAX));
}

class X11WindowShapes final : public WindowShapes {
public:
  explicit X11WindowShapes(Display *display) : display_(display) {
    int event_base = 0, error_base = 0;
    // Asked once per object; a null display leaves this false without calling Xlib.
    has_shape_ = display_ && XShapeQueryExtension(display_, &event_base, &error_base);
  }

  bool blends(WindowId window) override {
    if (!display_) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    if (attributes.depth != 32) return false;
    // Each screen has its own selection, so the window's screen picks the name: screen 0 gives
    // "_NET_WM_CM_S0".
    const std::string name =
        fmt::format("_NET_WM_CM_S{}", XScreenNumberOfScreen(attributes.screen));
    // False creates the atom if nobody has yet, so the owner query below always names a real atom;
    // no owner then means no compositor.
    const Atom manager = XInternAtom(display_, name.c_str(), False);
    return XGetSelectionOwner(display_, manager) != None;
  }

  Status set_bounding_shape(WindowId window,
                            const std::optional<std::vector<ShapeRect>> &parts) override {
    if (!display_) return fail("window shapes: no X display");
    if (!has_shape_) return fail("window shapes: the X server has no Shape extension");
    // No list and an empty list differ: without a list the shape is removed and the window is its
    // full rectangle again, while an empty list sets an empty region, which leaves nothing of the
    // window visible.
    if (!parts) {
      XShapeCombineMask(display_, window, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      std::vector<XRectangle> rects;
      rects.reserve(parts->size());
      for (const ShapeRect &r : *parts)
        if (r.width > 0 && r.height > 0)
          rects.push_back({to_short(r.x), to_short(r.y), to_extent(r.width), to_extent(r.height)});
      // Unsorted promises the server nothing about the order of the rectangles, so callers may
      // pass them in any order.
      XShapeCombineRectangles(display_, window, ShapeBounding, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, Unsorted);
    }
    // Sends the buffered requests without waiting for the server, so success means sent, not
    // accepted.
    XFlush(display_);
    return {};
  }

private:
  Display *display_ = nullptr;
  bool has_shape_ = false;
};

} // namespace

std::unique_ptr<WindowShapes> make_x11_window_shapes(Display *display) {
  return std::make_unique<X11WindowShapes>(display);
}

} // namespace tessaly::platform::linux_backend
