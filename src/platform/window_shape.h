// Cutting a see-through window down to the parts it draws. A desktop that blends windows (a
// visual with an alpha channel and a running compositing manager) shows what lies beneath the
// clear pixels; any other desktop paints them black, so there the window is limited to the
// parts its page draws.
#pragma once

#include "src/common/result.h"
#include "src/platform/focus.h"

#include <optional>
#include <vector>

namespace tessaly::platform {

// In the window's own physical pixels.
struct ShapeRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ShapeRect &) const = default;
};

class WindowShapes {
public:
  virtual ~WindowShapes() = default;
  // Whether the desktop shows what lies beneath the window's clear pixels.
  virtual bool blends(WindowId window) = 0;
  // Only the rectangles of the window are drawn (none of it for an empty list); nullopt: all of
  // it again.
  virtual Status set_bounding_shape(WindowId window,
                                    const std::optional<std::vector<ShapeRect>> &parts) = 0;
};

} // namespace tessaly::platform
