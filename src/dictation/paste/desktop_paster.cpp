// The desktop paster: see desktop_paster.h.
#include "src/dictation/paste/desktop_paster.h"

#include "src/common/log.h"
#include "src/common/paths.h"
#include "src/platform/linux/atspi_focus.h"
#include "src/platform/linux/portal_keyboard.h"
#include "src/platform/linux/x11_input.h"

#include <cstdlib>
#include <string_view>

namespace tessaly::dictation {
namespace {

// Assembles a Paster from the Linux backends and picks them by session type. The session is read
// from the environment unless the caller gives it. The keyboard is not opened here: only a
// function is stored, which ensure_keyboard calls when keys are first needed. On Wayland that
// function tries the portal and falls back to XTest.
constexpr Logger logger{"brevant_desktop"};

bool set(const char *name) {
  // A variable set to the empty string counts as unset.
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The remote-input keyboard, else XTest. Only the first paste (or the first after a failed
// open) asks; a silent service costs that paste its bounded wait, never the X11 path.
Result<std::unique_ptr<platform::Keyboard>> open_wayland_keyboard() {
  platform::linux_backend::PortalKeyboardOptions options;
  // Without a data folder the option keeps its default and the paste can still go ahead.
  if (auto data = local_data_dir()) options.token_file = *data / "remote-desktop-token";
  auto portal = platform::linux_backend::open_portal_keyboard(options);
  if (portal) {
    logger.info("dictation: keys through the desktop's remote-input service");
    return portal;
  }
  logger.warn("dictation: the desktop's remote-input service is not available ({}), keys "
              "through XTest, which reaches only XWayland windows",
              portal.error().message);
  return platform::linux_backend::open_xtest_keyboard();
}

} // namespace

PasteSession paste_session_from_environment() {
  const char *type = std::getenv("XDG_SESSION_TYPE");
  // Only the value "wayland" settles it. Any other type, "x11" included, still gives Wayland when
  // WAYLAND_DISPLAY is set.
  if (type != nullptr && std::string_view(type) == "wayland") return PasteSession::Wayland;
  return set("WAYLAND_DISPLAY") ? PasteSession::Wayland : PasteSession::X11;
}

Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard) {
  return desktop_paster(std::move(clipboard), paste_session_from_environment());
}

Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard, PasteSession session) {
  const bool wayland = session == PasteSession::Wayland;
  Paster paster;
  paster.clipboard = std::move(clipboard);
  // The foreground window comes from X11 in both sessions; Wayland is limited to the active
  // window, while X11 may also use the focus window.
  paster.foreground = platform::linux_backend::make_x11_foreground(
      wayland ? platform::linux_backend::ForegroundSource::ActiveWindowOnly
              : platform::linux_backend::ForegroundSource::ActiveOrFocusWindow);
  paster.focus = platform::linux_backend::make_atspi_focus();
  // A failed open leaves the Paster without a keyboard, so the function is called again at the
  // next need.
  if (wayland)
    paster.open_keyboard = open_wayland_keyboard;
  else
    paster.open_keyboard = [] { return platform::linux_backend::open_xtest_keyboard(); };
  // The environment is read once, here; a later change does not reach this Paster. An unset
  // variable gives the default delay.
  paster.restore_delay = paste_restore_delay(std::getenv("BREVANT_PASTE_RESTORE_MS"));
  return paster;
}

} // namespace tessaly::dictation
