// Which desktop services this run uses, as the settings page shows them: the session's kind
// and a line on the way shortcuts go (or what is missing and what the user can do).
#pragma once

#include <string>

namespace tessaly::platform {

struct DesktopBackends {
  std::string session;   // "wayland", "x11" or "none"
  std::string shortcuts; // "Shortcuts: ..."
};

} // namespace tessaly::platform
