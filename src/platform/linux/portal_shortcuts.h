// Global shortcuts through the desktop's GlobalShortcuts portal, for Wayland sessions, where
// X11 key grabs reach only XWayland windows. Each registration (of one key or of several at
// once) binds the whole set on a fresh portal session (the accelerators offered as preferred
// triggers) and waits for the portal's answer within a bound; Activated and Deactivated reach
// the handlers as key down and key up on the registrar's own thread. A portal that does not
// answer in time is abandoned: that registration and every later one are refused at once with
// the reason. A handler must not register: the portal's answer comes on the thread the handler
// holds.
#pragma once

#include "src/platform/global_shortcuts.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform::linux_backend {

struct PortalShortcutOptions {
  std::string bus_address;                      // empty: the session bus
  std::chrono::milliseconds call_wait{5000};    // a call's reply, and opening a session
  std::chrono::milliseconds answer_wait{30000}; // a request's Response (the user may be asked)
};

// The portal's way of writing an accelerator ("CTRL+ALT+space", "LOGO+F5"), or the parser's
// error for one that cannot be read.
Result<std::string> portal_trigger(std::string_view accelerator);

// What the portal answered for one bound shortcut.
struct BoundShortcut {
  std::string accelerator;
  std::string trigger; // the portal's description of the keys it assigned; may be empty
};

class PortalShortcuts : public ShortcutRegistrar {
public:
  // The shortcuts the portal bound in its latest answer.
  virtual std::vector<BoundShortcut> bound() const = 0;
};

// Fails when the bus or the portal's first session cannot be had within the bounds.
Result<std::shared_ptr<PortalShortcuts>> make_portal_registrar(PortalShortcutOptions options = {});

} // namespace tessaly::platform::linux_backend
