// The desktop's top-level windows through X11 and the EWMH hints, on an X connection of its own
// whose calls are serialised (the call watcher, the participants watcher and the notepad
// placement ask from their own threads). The list is the window manager's client list when it
// keeps one, else the root window's children (a desktop without a window manager). Moves go
// through the window manager when it offers _NET_MOVERESIZE_WINDOW, as a pager's request so
// the window is neither raised nor focused; without one the window is moved directly. Without
// an X display every call answers empty, none or false.
#pragma once

#include "src/platform/desktop_windows.h"

#include <memory>

namespace tessaly::platform::linux_backend {

std::shared_ptr<DesktopWindows> make_x11_desktop_windows();

} // namespace tessaly::platform::linux_backend
