// Esc during a quick note under a private X server: the recording's claim is a real X11 key
// grab, so a press reaches the recording and not the focused window, and once the note has
// ended (discarded with Esc, or stopped) Esc reaches the focused window again.
#include "src/platform/linux/x11_hotkeys.h"
#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Status) would break the headers above.
#include "tests/support/x_test_keys.h"
#undef Status

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;
namespace msg = recording::notes_msg;

// A plain window of another client with the keyboard focus, as the application the user works
// in; it counts the Esc presses it is given.
struct FocusedWindow {
  Display *d = XOpenDisplay(nullptr);
  Window window = 0;

  FocusedWindow() {
    if (!d) return;
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(d, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(d, window);
    XEvent event;
    do
      XWindowEvent(d, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~FocusedWindow() {
    if (d) XCloseDisplay(d);
  }
  // The Esc presses delivered so far: a round trip first, so every event the server has sent
  // this window by now is read.
  int esc_presses() {
    XSync(d, False);
    int presses = 0;
    XEvent event;
    while (XCheckWindowEvent(d, window, KeyPressMask | KeyReleaseMask, &event))
      presses += event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape;
    return presses;
  }
};

TEST(EscDuringAQuickNote, ReachesTheRecordingNotTheFocusedWindowAndIsFreeAfterTheNote) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  FocusedWindow focused;
  TestKeys user;
  ASSERT_TRUE(focused.d && user.d);

  RecordingFixture f;
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  f.services.shortcuts = platform::linux_backend::make_x11_registrar();
  f.services.esc_pressed = [tx] { (void)tx.send(msg::EscPressed{}); };
  f.make_controller();
  // Esc reaches the focused window within a bounded wait.
  auto reaches_window = [&] {
    int presses = 0;
    for (auto give_up = std::chrono::steady_clock::now() + 5s;
         presses == 0 && std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(10ms))
      presses += focused.esc_presses();
    return presses == 1;
  };

  // Before any note Esc is the focused window's.
  user.tap(XK_Escape);
  EXPECT_TRUE(reaches_window());

  // A quick note claims it: the press becomes EscPressed and the window sees nothing. A
  // dictation's claim of Esc meanwhile (a registrar of its own) is refused, and its release
  // leaves the note's claim in place.
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Started);
  auto dictation = platform::linux_backend::make_x11_registrar();
  EXPECT_FALSE(dictation->register_shortcut("Escape", [](bool) {}));
  dictation->unregister_shortcut("Escape");
  user.tap(XK_Escape);
  auto pressed = rx.recv_for(10s);
  ASSERT_TRUE(pressed && std::holds_alternative<msg::EscPressed>(*pressed));
  EXPECT_EQ(focused.esc_presses(), 0);
  EXPECT_FALSE(rx.try_recv()) << "the key's release is not a second press";
  f.controller->handle(std::move(*pressed));
  f.controller->update_escape_claim();
  EXPECT_EQ(f.controller->recording(), nullptr);
  user.tap(XK_Escape);
  EXPECT_TRUE(reaches_window());

  // A note that is stopped gives Esc back as well.
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Started);
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Stopped);
  user.tap(XK_Escape);
  EXPECT_TRUE(reaches_window());
  EXPECT_FALSE(rx.try_recv());
  f.controller->join_finishers();
}

} // namespace
} // namespace tessaly::testing
