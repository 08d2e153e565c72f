// The headless Wayland session that tests/support/with_weston.sh starts, as the Wayland tests
// see it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tessaly::testing {

// Why a test cannot run in such a session here, for its skip message; nothing when it can.
inline std::optional<std::string> no_wayland_session() {
  if (std::getenv("TESSALY_NO_WESTON") != nullptr) return "weston is not installed";
  if (std::getenv("WAYLAND_DISPLAY") == nullptr)
    return "no Wayland session; run under tests/support/with_weston.sh";
  return std::nullopt;
}

// XDG_SESSION_TYPE, empty when unset.
inline std::string session_type() {
  const char *type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr ? type : "";
}

} // namespace tessaly::testing
