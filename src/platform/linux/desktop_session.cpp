// Session detection: see desktop_session.h. The portal is asked on a connection of this call's
// own with bounded calls, so a portal that is missing or never answers costs at most the bound
// and an X11 session never asks at all.
#include "src/platform/linux/desktop_session.h"

#include "src/common/log.h"
#include "src/platform/linux/portal_bus.h"
#include "src/platform/linux/portal_shortcuts.h"
#include "src/platform/linux/x11_hotkeys.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

namespace tessaly::platform::linux_backend {
namespace {

// Works out the kind of session and which portals answer, and derives from that how shortcuts and
// pasted text travel and what the settings page says about each. The choosing and wording
// functions depend only on the session passed to them, so they can be called with a made-up one.
// desktop_session does the detection once and keeps the result; make_session_shortcuts builds on
// it and falls back to X11 grabs when the portal cannot be used.
constexpr Logger logger{"brevant_desktop"};

// The first failure is kept as the problem.
std::optional<std::uint32_t> read_version(GDBusConnection *bus, const char *interface,
                                          std::chrono::milliseconds wait, std::string &problem) {
  auto version = read_portal_version(bus, interface, wait);
  if (version) return *version;
  // The caller passes the same string to both reads, so a second failure does not replace the
  // first.
  if (problem.empty()) problem = version.error().message;
  return std::nullopt;
}

} // namespace

SessionKind session_kind(const EnvLookup &env) {
  // A variable that is set but empty counts as not set.
  const auto set = [&](const char *name) {
    auto value = env(name);
    return value && !value->empty();
  };
  // Only these two exact values decide. Another one, such as "tty", falls through to the display
  // variables.
  if (auto type = env("XDG_SESSION_TYPE")) {
    if (*type == "wayland") return SessionKind::Wayland;
    if (*type == "x11") return SessionKind::X11;
  }
  // Asked before DISPLAY because a Wayland session with XWayland usually sets both:
  // WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 gives Wayland.
  if (set("WAYLAND_DISPLAY")) return SessionKind::Wayland;
  if (set("DISPLAY")) return SessionKind::X11;
  return SessionKind::None;
}

SessionKind session_kind() {
  return session_kind([](const char *name) -> std::optional<std::string> {
    const char *value = std::getenv(name);
    // A std::string must not be built from a null pointer, so an unset variable becomes nullopt
    // here.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

// The two reads run one after the other, each with the full `wait`: at the default of 2000 ms,
// silent portals cost up to 4000 ms beyond opening the connection.
PortalVersions probe_portals(const std::string &bus_address, std::chrono::milliseconds wait) {
  PortalVersions out;
  auto opened = open_portal_bus(bus_address);
  if (!opened) {
    out.problem = opened.error().message;
    return out;
  }
  GDBusConnection *bus = *opened;
  std::string problem;
  out.global_shortcuts = read_version(bus, "org.freedesktop.portal.GlobalShortcuts", wait, problem);
  out.remote_desktop = read_version(bus, "org.freedesktop.portal.RemoteDesktop", wait, problem);
  // One answer is enough to leave `problem` empty; the reason the other interface failed is then
  // dropped.
  if (!out.global_shortcuts && !out.remote_desktop) out.problem = problem;
  // The connection belongs to this call, so it is closed as well as released, on the one path that
  // leaves after a successful open.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

ShortcutBackend shortcut_backend(const DesktopSession &session) {
  switch (session.kind) {
  case SessionKind::X11: return ShortcutBackend::X11Grabs;
  case SessionKind::Wayland:
    // Having a version at all is what counts; the number itself is not compared with anything.
    return session.portals.global_shortcuts ? ShortcutBackend::Portal : ShortcutBackend::None;
  case SessionKind::None: break;
  }
  return ShortcutBackend::None;
}

namespace {

constexpr const char *kBindTheCommand =
    "Bind the command \"tessaly --dictate\" as a custom shortcut: on GNOME in Settings, "
    "Keyboard, View and Customize Shortcuts, Custom Shortcuts; on KDE in System Settings, "
    "Shortcuts, Custom Shortcuts.";

// A native Wayland desktop takes the clipboard only from the program with the focus, so
// without remote input nothing can be put into another program's window.
constexpr const char *kCopyFromTheBar =
    "Dictated text stays in the voice bar: copy it from there and paste it yourself.";

} // namespace

std::string shortcuts_status_text(const DesktopSession &session,
                                  const std::string &portal_problem) {
  switch (shortcut_backend(session)) {
  case ShortcutBackend::Portal:
    // A problem changes the text only where the portal is the chosen way; for the other backends
    // it is ignored.
    if (!portal_problem.empty())
      return fmt::format("Shortcuts: the desktop's shortcut service could not be used ({}). {}",
                         portal_problem, kBindTheCommand);
    return "Shortcuts: through the desktop's shortcut service";
  case ShortcutBackend::X11Grabs: return "Shortcuts: through the X11 keyboard";
  case ShortcutBackend::None: break;
  }
  // The backend None has two causes, and this tells them apart: no session at all, or a Wayland
  // session without the shortcut portal.
  if (session.kind == SessionKind::None)
    return "Shortcuts: no desktop session was found, so shortcuts cannot be registered. Start "
           "Tessaly from your desktop session.";
  return fmt::format("Shortcuts: this desktop offers no shortcut service to programs. {}",
                     kBindTheCommand);
}

// Decided apart from the shortcuts. A Wayland session with global_shortcuts 1 and no
// remote_desktop gets portal shortcuts but no way to paste.
PasteBackend paste_backend(const DesktopSession &session) {
  switch (session.kind) {
  case SessionKind::X11: return PasteBackend::XTest;
  case SessionKind::Wayland:
    return session.portals.remote_desktop ? PasteBackend::Portal : PasteBackend::None;
  case SessionKind::None: break;
  }
  return PasteBackend::None;
}

std::string paste_status_text(const DesktopSession &session, const std::string &problem) {
  switch (paste_backend(session)) {
  case PasteBackend::Portal:
    // The portal answered the probe but failed later, so the text gives the reason and the way to
    // copy by hand.
    if (!problem.empty())
      return fmt::format("Paste: the desktop's remote-input service could not be used ({}). {} "
                         "Restart Tessaly to be asked again.",
                         problem, kCopyFromTheBar);
    return "Paste: through the desktop's remote-input service";
  case PasteBackend::XTest: return "Paste: through the X11 keyboard";
  case PasteBackend::None: break;
  }
  if (session.kind == SessionKind::None)
    return "Paste: no desktop session was found, so text cannot be pasted. Start Tessaly from "
           "your desktop session.";
  return fmt::format("Paste: this desktop offers no remote-input service to programs. {}",
                     kCopyFromTheBar);
}

const char *session_kind_name(SessionKind kind) {
  switch (kind) {
  case SessionKind::X11: return "x11";
  case SessionKind::Wayland: return "wayland";
  case SessionKind::None: break;
  }
  return "none";
}

// The reference stays valid until the process ends. Nothing refreshes it, so a portal that starts
// after the first call goes unnoticed.
const DesktopSession &desktop_session() {
  static std::once_flag once;
  static DesktopSession session;
  // Threads that arrive during the first call wait here until it is done, which in a Wayland
  // session includes the probe.
  std::call_once(once, [] {
    session.kind = session_kind();
    if (session.kind == SessionKind::Wayland) session.portals = probe_portals();
    const auto version = [](const std::optional<std::uint32_t> &v) {
      return v ? std::to_string(*v) : std::string("none");
    };
    // In an X11 session both services are logged as "none" because they were not asked, not
    // because they failed.
    logger.info("shortcuts: {} session; shortcut service {}, remote-input service {}{}{}",
                session_kind_name(session.kind), version(session.portals.global_shortcuts),
                version(session.portals.remote_desktop),
                session.portals.problem.empty() ? "" : "; ", session.portals.problem);
  });
  return session;
}

SessionShortcuts make_session_shortcuts() {
  const DesktopSession &session = desktop_session();
  // This also covers a process without any session: it still gets the X11 registrar, and the
  // status says that shortcuts cannot be registered.
  if (shortcut_backend(session) != ShortcutBackend::Portal)
    return {make_x11_registrar(), false, shortcuts_status_text(session)};
  auto portal = make_portal_registrar();
  if (portal) return {std::move(*portal), true, shortcuts_status_text(session)};
  logger.warn("shortcuts: the desktop's shortcut service could not be used, X11 key grabs "
              "instead: {}",
              portal.error().message);
  // The session still names the portal as its backend, so the error must be passed along; without
  // it the status would claim that the portal is in use.
  return {make_x11_registrar(), false, shortcuts_status_text(session, portal.error().message)};
}

} // namespace tessaly::platform::linux_backend
