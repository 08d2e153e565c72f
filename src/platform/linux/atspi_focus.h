// The focused element through AT-SPI2 (the accessibility bus): the element with the focused
// state inside the active window of any application, looked up at most every 250 ms; a
// password field is one whose role is "password text". Offsets of AT-SPI are characters; the
// caret here is a byte offset. The look-ups use a bus connection of their own, never the one
// GTK's loop dispatches, so they may run on any thread (one at a time) and our own windows
// answer on GTK's thread; each call into a program is bounded by 1 s.
#pragma once

#include "src/platform/focus.h"

#include <memory>

namespace tessaly::platform::linux_backend {

// Without an accessibility bus every look-up answers none.
std::shared_ptr<Focus> make_atspi_focus();

} // namespace tessaly::platform::linux_backend
