// The desktop's screenshot service: the Screenshot request of xdg-desktop-portal on the
// session bus (non-interactive), its Response signal awaited within a bound, and the picture
// file it names decoded with gdk-pixbuf. For Wayland sessions, where a program cannot read the
// screen itself.
#pragma once

#include "src/platform/screen_capture.h"

#include <chrono>

namespace tessaly::platform::linux_backend {

// The call itself answers at once with the request's handle; the picture comes later in its
// Response signal.
inline constexpr std::chrono::seconds kPortalCallWait{5};
inline constexpr std::chrono::seconds kPortalAnswerWait{10};

// Fails with the reason: no session bus, no portal, a refusal or cancel, no answer in time, a
// file that cannot be read.
Result<ScreenImage> portal_screenshot(std::chrono::milliseconds wait = kPortalAnswerWait);

// A picture file as blue-green-red-x rows (for the portal's answer).
Result<ScreenImage> read_picture_file(const char *path);

} // namespace tessaly::platform::linux_backend
