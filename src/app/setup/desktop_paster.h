// The paster over the desktop's own parts: the clipboard given (GTK's, made on its thread),
// the foreground window through X11, the focused element through AT-SPI2, and key input opened
// on the first paste. The restore delay comes from "BREVANT_PASTE_RESTORE_MS".
//
// In a Wayland session keys go through the desktop's remote-input service when it answers
// (its grant kept in the data folder's "remote-desktop-token"), else through XTest, which
// reaches the XWayland windows. There the X11 foreground is only what the window manager
// names as its active window: a native Wayland window in front leaves the program unknown,
// which keeps the dictation out of the history.
#pragma once

#include "src/dictation/paste/paste.h"

#include <memory>
#include <mutex>
#include <string>

namespace tessaly::app {

enum class PasteSession { X11, Wayland };

// What became of the remote-input service, which is asked at the first paste: why it could
// not be used, empty while it serves or before it was asked. Shared with the settings page.
struct RemoteInputStatus {
  std::mutex lock;
  std::string problem;
};

// The session kind the desktop reports (XDG_SESSION_TYPE, then WAYLAND_DISPLAY).
dictation::Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard,
                                 std::shared_ptr<RemoteInputStatus> status = {});
dictation::Paster desktop_paster(std::shared_ptr<platform::Clipboard> clipboard,
                                 PasteSession session,
                                 std::shared_ptr<RemoteInputStatus> status = {});

} // namespace tessaly::app
