// The desktop paster: see desktop_paster.h.
#include "src/app/setup/desktop_paster.h"

#include "src/common/log.h"
#include "src/common/paths.h"
#include "src/platform/linux/atspi_focus.h"
#include "src/platform/linux/desktop_session.h"
#include "src/platform/linux/portal_keyboard.h"
#include "src/platform/linux/x11_input.h"

#include <cstdlib>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// The remote-input keyboard, else XTest. Only the first paste (or the first after a failed
// open) asks; a silent service costs that paste its bounded wait, never the X11 path.
Result<std::unique_ptr<platform::Keyboard>>
open_wayland_keyboard(const std::shared_ptr<RemoteInputStatus> &status) {
  // Without a data folder the token file keeps the option's own default, and the service is still
  // asked.
  platform::linux_backend::PortalKeyboardOptions options;
  if (auto data = local_data_dir()) options.token_file = *data / "remote-desktop-token";
  auto portal = platform::linux_backend::open_portal_keyboard(options);
  // Success stores an empty string, so a later open that works clears the problem left by an
  // earlier failure. The lock covers just this write, not the wait for the service, so a reader of
  // the status is not held up by a slow desktop.
  if (status) {
    std::lock_guard lock(status->lock);
    status->problem = portal ? std::string() : portal.error().message;
  }
  if (portal) {
    logger.info("dictation: keys through the desktop's remote-input service");
    return portal;
  }
  logger.warn("dictation: the desktop's remote-input service is not available ({}), keys "
              "through XTest, which reaches only XWayland windows",
              portal.error().message);
  // The service's error ends in the log and the status. The caller gets XTest's result instead, so
  // opening fails when XTest fails too.
  return platform::linux_backend::open_xtest_keyboard();
}

} // namespace

dictation::Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard,
                                 std::shared_ptr<RemoteInputStatus> status) {
  // Any session kind other than Wayland is handled as X11.
  const bool wayland =
      platform::linux_backend::session_kind() == platform::linux_backend::SessionKind::Wayland;
  return desktop_paster(std::move(clipboard), wayland ? PasteSession::Wayland : PasteSession::X11,
                        std::move(status));
}

dictation::Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard,
                                 PasteSession session, std::shared_ptr<RemoteInputStatus> status) {
  const bool wayland = session == PasteSession::Wayland;
  dictation::Paster paster;
  paster.clipboard = std::move(clipboard);
  paster.foreground = platform::linux_backend::make_x11_foreground(
      wayland ? platform::linux_backend::ForegroundSource::ActiveWindowOnly
              : platform::linux_backend::ForegroundSource::ActiveOrFocusWindow);
  paster.focus = platform::linux_backend::make_atspi_focus();
  // The callback shares ownership of the status, since it runs long after this function has
  // returned. Nothing is opened while the paster is being built.
  if (wayland)
    paster.open_keyboard = [status = std::move(status)] { return open_wayland_keyboard(status); };
  else
    paster.open_keyboard = [] { return platform::linux_backend::open_xtest_keyboard(); };
  // getenv gives null when the variable is unset, and that null is passed on as it is. The value
  // is read once per paster, so a later change does not reach this one.
  paster.restore_delay = dictation::paste_restore_delay(std::getenv("BREVANT_PASTE_RESTORE_MS"));
  return paster;
}

} // namespace tessaly::app
