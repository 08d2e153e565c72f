// One Xlib connection of our own per user (the shortcut thread, the key chords, the foreground
// look-ups), never GTK's. X errors on our connections are caught by one process-wide handler
// that records them for the connection's trap and hands every other connection's errors on to
// the handler that was installed before (GTK's), so a vanished window or a taken key grab is an
// answer rather than the end of the process.
#pragma once

#include "src/common/result.h"

#include <memory>
#include <optional>

typedef struct _XDisplay Display; // as Xlib declares it, without Xlib's macros

namespace tessaly::platform::linux_backend {

class X11Connection {
public:
  // Fails when no X display is reachable (no DISPLAY, or the server refuses).
  static Result<std::unique_ptr<X11Connection>> open();
  ~X11Connection();
  X11Connection(const X11Connection &) = delete;
  X11Connection &operator=(const X11Connection &) = delete;

  Display *display() const { return display_; }
  unsigned long root() const; // the default screen's root window

  // Errors between `trap` and `untrap` are recorded; `untrap` syncs and answers the first
  // error's code (BadAccess, BadWindow, ...), or none.
  void trap();
  std::optional<int> untrap();

private:
  explicit X11Connection(Display *display) : display_(display) {}
  Display *display_ = nullptr;
};

} // namespace tessaly::platform::linux_backend
