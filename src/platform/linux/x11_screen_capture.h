// The screen capture on the desktop: the X server's root window, cut to the primary monitor
// (RandR's primary output where there are several), read through MIT-SHM where the server
// offers it and with XGetImage otherwise; the desktop's screenshot portal where the session is
// Wayland's. Each capture has a connection and segment to itself; the last ones are kept for
// the next capture for half a minute after its picture is done with, then released.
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
