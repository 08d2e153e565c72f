// The pointer watch on X11, on a connection and a thread of its own: raw pointer motion from
// the input extension (only while motion is followed), and RandR screen changes and the work
// area properties of the root window for the monitors. The thread sleeps on the connection
// until the server sends one of these; while the pointer moves it reads them at most every
// 50 ms.
#pragma once

#include "src/platform/pointer_watch.h"

namespace tessaly::platform::linux_backend {

// Fails without a display, or when the server lacks XInput 2.2.
Result<std::unique_ptr<PointerWatch>> make_x11_pointer_watch(PointerChanged changed);

} // namespace tessaly::platform::linux_backend
