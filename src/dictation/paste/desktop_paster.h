// The paster over the desktop's own parts: the clipboard given (GTK's, made on its thread),
// the X11 foreground window, the focused element through AT-SPI2 and key chords through XTest,
// opened on the first paste. The restore delay comes from "BREVANT_PASTE_RESTORE_MS".
#pragma once

#include "src/dictation/paste/paste.h"

namespace tessaly::dictation {

Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard);

} // namespace tessaly::dictation
