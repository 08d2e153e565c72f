// The focused element through AT-SPI2 (the accessibility bus): the element with the focused
// state inside the active window of any application, looked up at most every 250 ms; a
// password field is one whose role is "password text". Offsets of AT-SPI are characters; the
// caret here is a byte offset. Calls into another program are bounded by AT-SPI's time-out.
#pragma once

#include "src/platform/focus.h"

#include <memory>

namespace tessaly::platform::linux_backend {

// Without an accessibility bus every look-up answers none.
std::shared_ptr<Focus> make_atspi_focus();

} // namespace tessaly::platform::linux_backend
