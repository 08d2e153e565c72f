// What kind of desktop session this is (Wayland or X11) and which desktop portals answer on
// the session bus, so the shortcut and key-input backends can be chosen to suit it. Under
// Wayland, X11 key grabs reach only XWayland windows: there the desktop's own services serve.
#pragma once

#include "src/platform/global_shortcuts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly::platform::linux_backend {

enum class SessionKind { X11, Wayland, None };

// From XDG_SESSION_TYPE first ("wayland", "x11"), then WAYLAND_DISPLAY, then DISPLAY.
using EnvLookup = std::function<std::optional<std::string>(const char *name)>;
SessionKind session_kind(const EnvLookup &env);
SessionKind session_kind(); // from this process's environment

// The "version" property of each portal interface, where the portal answers it.
struct PortalVersions {
  std::optional<std::uint32_t> global_shortcuts;
  std::optional<std::uint32_t> remote_desktop;
  std::string problem; // why nothing answered (no bus, no portal, no answer in time)
};

inline constexpr std::chrono::milliseconds kPortalProbeWait{2000};

// Each property read is bounded by `wait`; an empty address means the session bus.
PortalVersions probe_portals(const std::string &bus_address = {},
                             std::chrono::milliseconds wait = kPortalProbeWait);

enum class ShortcutBackend { X11Grabs, Portal, None };
enum class PasteBackend { XTest, Portal, None };

struct DesktopSession {
  SessionKind kind = SessionKind::None;
  PortalVersions portals; // probed only in a Wayland session
};

// Which way the voice shortcuts go in this session.
ShortcutBackend shortcut_backend(const DesktopSession &session);
// The settings page's line: the way shortcuts go, or what is missing and what to do.
// `portal_problem` is why an answering portal could still not be used.
std::string shortcuts_status_text(const DesktopSession &session,
                                  const std::string &portal_problem = {});
// Which way pasted text goes, and the settings page's line on it: `problem` is why the
// remote-input service that answered could still not be used (the user declined, no answer).
PasteBackend paste_backend(const DesktopSession &session);
std::string paste_status_text(const DesktopSession &session, const std::string &problem = {});
const char *session_kind_name(SessionKind kind);

// Detected and logged once per process, then remembered; only a Wayland session asks the bus.
const DesktopSession &desktop_session();

// The voice shortcuts' registrar for this session: the portal's in a Wayland session where it
// answers and opens a session, the X11 grabs otherwise (under Wayland they still serve
// XWayland windows). `status` is the settings page's line on it.
struct SessionShortcuts {
  std::shared_ptr<ShortcutRegistrar> registrar;
  bool portal = false;
  std::string status;
};
SessionShortcuts make_session_shortcuts();

} // namespace tessaly::platform::linux_backend
