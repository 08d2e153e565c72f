// Key chords through XTest and the foreground window through EWMH, each on an X connection of
// its own, used from one thread (the dictation controller's). The foreground window is the
// window manager's active window, or without one the window with the input focus; its program
// is read from "_NET_WM_PID" and /proc, else from its class name.
#pragma once

#include "src/platform/focus.h"
#include "src/platform/keyboard.h"

#include <memory>

namespace tessaly::platform::linux_backend {

// Fails without an X display or without the XTest extension.
Result<std::unique_ptr<Keyboard>> open_xtest_keyboard();

// Which window counts as in front: the window manager's active window, else the window with
// the input focus; or the active window alone (under XWayland, where the input focus may be an
// X window left behind while a native Wayland window has the keyboard).
enum class ForegroundSource { ActiveOrFocusWindow, ActiveWindowOnly };

// Without a display every look-up answers none.
std::shared_ptr<Foreground>
make_x11_foreground(ForegroundSource source = ForegroundSource::ActiveOrFocusWindow);

} // namespace tessaly::platform::linux_backend
