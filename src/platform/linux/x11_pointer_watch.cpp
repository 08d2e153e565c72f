// Raw motion is selected on the root window, where the server reports every motion of every
// pointer device whatever window is under it or holds a grab. The wake pipe lets other threads
// stop the thread or change whether motion is selected; the selection itself is changed only
// on the watch's thread, which alone uses its connection.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#undef Status

#include "src/platform/linux/x11_pointer_watch.h"

#include "src/platform/linux/wake_pipe.h"
#include "src/platform/linux/x11_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tessaly::platform::linux_backend {
namespace {

constexpr int kMotionPauseMs = 50; // while the pointer moves, one notice per pause

class X11PointerWatch final : public PointerWatch {
public:
  X11PointerWatch(std::unique_ptr<X11Connection> x, int xi_opcode, int randr_events,
                  PointerChanged changed)
      : x_(std::move(x)), xi_opcode_(xi_opcode), randr_events_(randr_events),
        changed_(std::move(changed)) {
    Display *display = x_->display();
    workarea_ = XInternAtom(display, "_NET_WORKAREA", False);
    gtk_workareas_ = XInternAtom(display, "_GTK_WORKAREAS_D0", False);
    XSelectInput(display, x_->root(), PropertyChangeMask);
    if (randr_events_ >= 0)
      XRRSelectInput(display, x_->root(),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XFlush(display);
    if (!wake_.made()) return; // made() answers false
    thread_ = std::thread([this] { run(); });
  }

  ~X11PointerWatch() override {
    stop_ = true;
    wake_.wake();
    if (thread_.joinable()) thread_.join();
  }

  bool made() const { return wake_.made(); }

  void follow_motion(bool on) override {
    if (following_.exchange(on) != on) wake_.wake();
  }

private:
  void select_motion(bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{.deviceid = XIAllMasterDevices, .mask_len = sizeof bits, .mask = bits};
    XISelectEvents(x_->display(), x_->root(), &mask, 1);
    XSync(x_->display(), False); // in force before anyone is told to look at the pointer
  }

  void run() {
    Display *display = x_->display();
    const int fd = ConnectionNumber(display);
    bool selected = false;
    while (!stop_) {
      bool moved = false;
      if (const bool want = following_.load(); want != selected) {
        select_motion(want);
        selected = want;
        // The pointer may have moved while it was not followed: from here on each motion is
        // told, and this notice covers those before.
        moved = want;
      }
      bool monitors = false;
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_)
          moved = moved || event.xcookie.evtype == XI_RawMotion;
        else if (event.type == PropertyNotify)
          monitors = monitors || event.xproperty.atom == workarea_ ||
                     event.xproperty.atom == gtk_workareas_;
        else if (randr_events_ >= 0 && (event.type == randr_events_ + RRScreenChangeNotify ||
                                        event.type == randr_events_ + RRNotify))
          monitors = true;
      }
      if (monitors) changed_(PointerChange::Monitors);
      // Motion that comes after the selection was dropped is not told.
      if (moved && following_.load()) changed_(PointerChange::Moved);

      pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
      if (moved) {
        // The motion of the next 50 ms waits in the connection and is read as one.
        (void)poll(fds, 1, kMotionPauseMs);
      } else {
        (void)poll(fds, 2, -1);
      }
      if (fds[0].revents & POLLIN) wake_.drain();
    }
  }

  std::unique_ptr<X11Connection> x_;
  const int xi_opcode_;
  const int randr_events_; // the RandR event base, or -1 without RandR
  PointerChanged changed_;
  unsigned long workarea_ = 0;
  unsigned long gtk_workareas_ = 0;
  WakePipe wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> following_{false};
  std::thread thread_; // last: it runs from the constructor on
};

} // namespace

Result<std::unique_ptr<PointerWatch>> make_x11_pointer_watch(PointerChanged changed) {
  TRY(x, X11Connection::open());
  Display *display = x->display();
  int xi_opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &first_event, &first_error))
    return fail("the X server has no input extension");
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return fail("the X server's input extension is older than 2.2");
  int randr_events = -1, randr_errors = 0;
  if (!XRRQueryExtension(display, &randr_events, &randr_errors)) randr_events = -1;
  auto watch =
      std::make_unique<X11PointerWatch>(std::move(x), xi_opcode, randr_events, std::move(changed));
  if (!watch->made()) return fail("pointer watch: no wake pipe: {}", std::strerror(errno));
  return watch;
}

} // namespace tessaly::platform::linux_backend
