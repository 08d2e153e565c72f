// The X11 pointer watch on a private X server: motion made through the input devices is told
// once followed (with one notice when following starts), and a work-area change of the root
// window is told as a monitor change.
#include "src/platform/linux/x11_pointer_watch.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros would otherwise rewrite its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaly::platform {
namespace {

using namespace std::chrono_literals;

struct Notices {
  std::mutex mutex;
  std::condition_variable arrived;
  int moved = 0;
  int monitors = 0;

  PointerChanged sink() {
    return [this](PointerChange change) {
      {
        std::lock_guard lock(mutex);
        ++(change == PointerChange::Moved ? moved : monitors);
      }
      arrived.notify_all();
    };
  }
  bool comes(int Notices::*count, int at_least) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return this->*count >= at_least; });
  }
};

TEST(X11PointerWatch, TellsFollowedMotionAndWorkAreaChanges) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) GTEST_SKIP() << "no X display";
  Notices notices;
  auto watch = linux_backend::make_x11_pointer_watch(notices.sink());
  ASSERT_TRUE(watch) << watch.error().message;

  // Following starts with a notice of its own (the pointer may have moved before), then the
  // motion that follows is told too.
  (*watch)->follow_motion(true);
  ASSERT_TRUE(notices.comes(&Notices::moved, 1));
  XTestFakeMotionEvent(display, -1, 200, 150, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(notices.comes(&Notices::moved, 2));

  long area[4] = {0, 0, 640, 440};
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char *>(area), 4);
  XSync(display, False);
  EXPECT_TRUE(notices.comes(&Notices::monitors, 1));
  XCloseDisplay(display);
}

} // namespace
} // namespace tessaly::platform
