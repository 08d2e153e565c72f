// The desktop's top-level windows as the window manager lists them (their program, title and
// frame) and the few things done to a window of another program: moving and resizing it, and
// taking it out of the maximised state first. Every failure is an answer (empty, none, false),
// never an error for the caller; each call asks the desktop afresh.
#pragma once

#include "src/platform/focus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::platform {

struct TopWindow {
  WindowId id = 0;
  std::uint32_t pid = 0; // 0 when the window does not say
  std::string title;     // valid UTF-8, at most 512 characters
};

// A window's outer frame in physical pixels, relative to the whole screen.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class DesktopWindows {
public:
  virtual ~DesktopWindows() = default;
  // The visible (mapped, not minimised) top-level windows with a non-empty title, in the
  // window manager's listing order.
  virtual std::vector<TopWindow> visible_titled_windows() = 0;
  virtual std::optional<WindowRect> frame_rect(WindowId window) = 0;
  // Physical pixels per logical pixel on the window's monitor; 1.0 when unknown.
  virtual double scale(WindowId window) = 0;
  virtual bool is_maximized(WindowId window) = 0;
  virtual bool restore(WindowId window) = 0;
  // Moves and resizes the frame without raising or focusing the window.
  virtual bool move_resize(WindowId window, const WindowRect &frame) = 0;
};

} // namespace tessaly::platform
