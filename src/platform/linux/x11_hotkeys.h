// Global shortcuts through X11 passive key grabs on the root window, on a connection and a
// thread of their own. A grab that another client holds is refused ("HotKey already
// registered: {}"); key down and key up both reach the handler (auto-repeat gives further key
// downs, no key ups), and the key up counts even when a modifier was let go first. Under
// Wayland only XWayland windows deliver these keys.
#pragma once

#include "src/platform/global_shortcuts.h"

#include <memory>
#include <string_view>

namespace tessaly::platform::linux_backend {

// The X key of an accelerator: its key symbol and modifier mask (ShiftMask, ControlMask,
// Mod1Mask for Alt, Mod4Mask for Super), or the parser's error text.
struct X11Accelerator {
  unsigned long keysym = 0; // an X KeySym
  unsigned int modifiers = 0;
};
Result<X11Accelerator> parse_accelerator(std::string_view accelerator);

// Without a display every registration is refused with the reason.
std::shared_ptr<ShortcutRegistrar> make_x11_registrar();

} // namespace tessaly::platform::linux_backend
