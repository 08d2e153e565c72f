// The connection and its error trap: see x11_connection.h.
#include <X11/Xlib.h>
#undef Status

#include "src/platform/linux/x11_connection.h"

#include <map>
#include <mutex>

namespace tessaly::platform::linux_backend {
namespace {

// Keeps one process-wide X error handler and a table of the connections opened here. An error is
// recorded for its own connection, or passed to the earlier handler if the connection is not in
// the table. `trap` clears a connection's slot and `untrap` takes the first error out of it.
struct Traps {
  std::mutex lock;
  std::map<Display *, std::optional<int>> errors; // our connections and their first error
  XErrorHandler previous = nullptr;
  bool installed = false;
};

Traps &traps() {
  static Traps t;
  return t;
}

int on_x_error(Display *display, XErrorEvent *event) {
  // Copied under the lock but called after its release, so the earlier handler runs without our
  // mutex.
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(traps().lock);
    auto it = traps().errors.find(display);
    if (it != traps().errors.end()) {
      if (!it->second) it->second = static_cast<int>(event->error_code);
      return 0;
    }
    previous = traps().previous;
  }
  return previous ? previous(display, event) : 0;
}

} // namespace

Result<std::unique_ptr<X11Connection>> X11Connection::open() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("no X display");
  {
    std::lock_guard lock(traps().lock);
    traps().errors[display] = std::nullopt;
    // Installed once: a second `XSetErrorHandler` would return `on_x_error` itself as the previous
    // handler, and foreign errors would recurse.
    if (!traps().installed) {
      traps().previous = XSetErrorHandler(&on_x_error);
      traps().installed = true;
    }
  }
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() {
  XCloseDisplay(display_);
  std::lock_guard lock(traps().lock);
  traps().errors.erase(display_);
}

unsigned long X11Connection::root() const {
  return DefaultRootWindow(display_);
}

void X11Connection::trap() {
  XSync(display_, False);
  std::lock_guard lock(traps().lock);
  traps().errors[display_] = std::nullopt;
}

std::optional<int> X11Connection::untrap() {
  // Must precede the lock: the sync can run `on_x_error`, which takes the same non-recursive
  // mutex.
  XSync(display_, False);
  std::lock_guard lock(traps().lock);
  return std::exchange(traps().errors[display_], std::nullopt);
}

} // namespace tessaly::platform::linux_backend
