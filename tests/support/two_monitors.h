// Two monitors side by side on the first two RandR outputs of the X server (Xorg with the dummy
// driver: tests/support/with_two_monitors.sh), set up on a connection of the caller's test
// before anything else opens the display. Header only: the includer links X11 and RandR, and
// undoes Xlib's Status macro after its own X11 includes.
#pragma once

#include "src/common/result.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace tessaly::testing {

inline constexpr int kMonitorWidth = 1024, kMonitorHeight = 768;

namespace two_monitors_detail {
inline int x_errors = 0;
inline int count_x_error(Display *, XErrorEvent *) {
  ++x_errors;
  return 0;
}
} // namespace two_monitors_detail

// Lights both monitors of 1024 x 768, `primary` (0 or 1) RandR's primary; `also` runs on the
// same connection before it syncs (for root window properties that should come with them).
inline Result<void> light_two_monitors(int primary = 0,
                                       const std::function<void(Display *, Window)> &also = {}) {
  const char *name = std::getenv("DISPLAY");
  if (!name || !*name) return fail("no display");
  Display *display = XOpenDisplay(name);
  if (!display) return fail("cannot open display {}", name);
  const Window root = DefaultRootWindow(display);
  auto *previous = XSetErrorHandler(two_monitors_detail::count_x_error);
  two_monitors_detail::x_errors = 0;
  Result<void> done;
  XRRScreenResources *resources = XRRGetScreenResources(display, root);
  if (!resources || resources->noutput < 2 || resources->ncrtc < 2) {
    done = fail("the server has fewer than two outputs");
  } else {
    std::string mode_name = "tessaly-1024x768";
    XRRModeInfo info{};
    info.width = kMonitorWidth;
    info.height = kMonitorHeight;
    info.hSyncStart = 1048;
    info.hSyncEnd = 1184;
    info.hTotal = 1344;
    info.vSyncStart = 771;
    info.vSyncEnd = 777;
    info.vTotal = 806;
    info.dotClock = 60ul * 1344 * 806;
    info.name = mode_name.data();
    info.nameLength = static_cast<unsigned>(mode_name.size());
    const RRMode mode = XRRCreateMode(display, root, &info);
    RROutput outputs[2] = {resources->outputs[0], resources->outputs[1]};
    XRRAddOutputMode(display, outputs[0], mode);
    XRRAddOutputMode(display, outputs[1], mode);
    int refused = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                                   RR_Rotate_0, &outputs[0], 1);
    // Millimetres at 96 dots per inch.
    XRRSetScreenSize(display, root, 2 * kMonitorWidth, kMonitorHeight,
                     2 * kMonitorWidth * 254 / 960, kMonitorHeight * 254 / 960);
    // The first change moved the configuration's time stamp: a request with the old one is
    // refused.
    XRRFreeScreenResources(resources);
    resources = XRRGetScreenResources(display, root);
    refused |= XRRSetCrtcConfig(display, resources, resources->crtcs[1], CurrentTime, kMonitorWidth,
                                0, mode, RR_Rotate_0, &outputs[1], 1);
    // The dummy outputs count as connected once they show a mode, but only a poll of the
    // outputs (which GDK does not make) tells the server so.
    XRRFreeScreenResources(resources);
    resources = XRRGetScreenResources(display, root);
    XRRSetOutputPrimary(display, root, outputs[primary == 1 ? 1 : 0]);
    if (also) also(display, root);
    XSync(display, False);
    if (refused != RRSetConfigSuccess) done = fail("the server refused a monitor");
    if (two_monitors_detail::x_errors > 0)
      done = fail("the server refused {} RandR request(s)", two_monitors_detail::x_errors);
  }
  if (resources) XRRFreeScreenResources(resources);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return done;
}

} // namespace tessaly::testing
