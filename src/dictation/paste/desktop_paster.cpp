// The desktop paster: see desktop_paster.h.
#include "src/dictation/paste/desktop_paster.h"

#include "src/platform/linux/atspi_focus.h"
#include "src/platform/linux/x11_input.h"

#include <cstdlib>

namespace tessaly::dictation {

Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard) {
  Paster paster;
  paster.clipboard = std::move(clipboard);
  paster.foreground = platform::linux_backend::make_x11_foreground();
  paster.focus = platform::linux_backend::make_atspi_focus();
  paster.open_keyboard = [] { return platform::linux_backend::open_xtest_keyboard(); };
  paster.restore_delay = paste_restore_delay(std::getenv("BREVANT_PASTE_RESTORE_MS"));
  return paster;
}

} // namespace tessaly::dictation
