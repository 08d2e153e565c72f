// Window shapes through the X Shape extension, on the connection that made the windows (GDK's,
// for the shell), so every request follows the window's own. Used on that connection's thread;
// X errors go to the connection's handler, which the caller traps.
#pragma once

#include "src/platform/window_shape.h"

#include <memory>

typedef struct _XDisplay Display; // as Xlib declares it, without Xlib's macros

namespace tessaly::platform::linux_backend {

std::unique_ptr<WindowShapes> make_x11_window_shapes(Display *display);

} // namespace tessaly::platform::linux_backend
