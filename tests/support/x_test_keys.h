// Key events as a user's keyboard gives them, faked on the X server through XTest. Include it
// after every other header: Xlib's macros (None, Status) would break the headers that follow.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>

namespace tessaly::testing {

struct TestKeys {
  Display *d = XOpenDisplay(nullptr);
  TestKeys() = default;
  TestKeys(const TestKeys &) = delete;
  TestKeys &operator=(const TestKeys &) = delete;
  ~TestKeys() {
    if (d) XCloseDisplay(d);
  }
  // Each key pressed (or, with `down` false, let go) in turn, then sent to the server.
  void keys(std::initializer_list<KeySym> syms, bool down) {
    for (KeySym sym : syms)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
    XSync(d, False);
  }
  void key(KeySym sym, bool down) { keys({sym}, down); }
  // A press and its release.
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
};

} // namespace tessaly::testing
