// The screen capture on the desktop: the X server's root window, cut to the primary monitor
// (RandR's primary output where there are several), read through MIT-SHM where the server
// offers it and with XGetImage otherwise; the desktop's screenshot portal where the session is
// Wayland's. A connection of its own per capture; nothing is kept between calls.
#pragma once

#include "src/platform/screen_capture.h"

#include <memory>

namespace tessaly::platform::linux_backend {

struct ScreenCaptureOptions {
  // False reads with XGetImage even where MIT-SHM is offered.
  bool shared_memory = true;
};

std::unique_ptr<ScreenCapture> make_x11_screen_capture(ScreenCaptureOptions options = {});

} // namespace tessaly::platform::linux_backend
