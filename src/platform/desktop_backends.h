// Which desktop services this run uses, as the settings page shows them: the session's kind
// and a line each on the way shortcuts and pasted text go (or what is missing and what the
// user can do).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::platform {

struct DesktopBackends {
  std::string session;   // "wayland", "x11" or "none"
  std::string shortcuts; // "Shortcuts: ..."
  // What the desktop's shortcut service answered: each accelerator it bound with the keys it
  // says it assigned. Empty where no such service is used.
  std::function<std::vector<std::pair<std::string, std::string>>()> bound;
  // "Paste: ...", as it stands now: the remote-input service is asked at the first paste.
  std::function<std::string()> paste;
};

} // namespace tessaly::platform
