// XTest chords and the EWMH foreground: see x11_input.h.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status // Xlib's macro; ours is a type

#include "src/platform/linux/x11_input.h"

#include "src/common/unicode_text.h"
#include "src/platform/linux/x11_connection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

// Reads which keys are down and sends key chords, and separately finds, names and activates the
// window in front. The keyboard class asks the server for the key state at each query and compares
// it with keycodes looked up once in its constructor; a chord looks up its own keycodes when sent.
// The foreground class builds its answers on one search for the front window, which activation
// also uses to see whether its request took effect. The two classes share no state, and only the
// foreground class locks.
class XTestKeyboard final : public Keyboard {
public:
  explicit XTestKeyboard(std::unique_ptr<X11Connection> x) : x_(std::move(x)) {
    Display *d = x_->display();
    for (KeySym sym : {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R,
                       XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift})
      if (KeyCode code = XKeysymToKeycode(d, sym)) modifiers_.push_back(code);
    // Kept apart from the modifiers: a held lock key counts neither as a modifier nor as another
    // key. Symbols the keyboard map lacks give keycode 0 and are left out of both lists.
    for (KeySym sym : {XK_Caps_Lock, XK_Num_Lock, XK_Scroll_Lock, XK_Mode_switch})
      if (KeyCode code = XKeysymToKeycode(d, sym)) locks_.push_back(code);
  }

  bool modifiers_down() override {
    const auto keys = keymap();
    return std::any_of(modifiers_.begin(), modifiers_.end(),
                       [&](KeyCode code) { return is_down(keys, code); });
  }

  // A passive key grab is active only while its key is down, so a key held here (the
  // modifiers and the lock keys aside) is where a grab can hold the keyboard.
  bool other_keys_down() override {
    const auto keys = keymap();
    // X keycodes run from 8 to 255. The counter is an int because a KeyCode is one byte and would
    // wrap to 0 instead of reaching 256.
    for (int code = 8; code < 256; ++code) {
      const auto k = static_cast<KeyCode>(code);
      if (is_down(keys, k) &&
          std::find(modifiers_.begin(), modifiers_.end(), k) == modifiers_.end() &&
          std::find(locks_.begin(), locks_.end(), k) == locks_.end())
        return true;
    }
    return false;
  }

  Status send_chord(Chord chord) override {
    Display *d = x_->display();
    const KeySym letter = chord.letter == ChordLetter::V   ? XK_v
                          : chord.letter == ChordLetter::C ? XK_c
                                                           : XK_z;
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(d, letter);
    // A missing Shift key matters only to a chord that uses it. Checking before the first event
    // means no key is left down by this refusal.
    if (control == 0 || key == 0 || (chord.shift && shift == 0))
      return fail("the keyboard map has no key for the chord");
    x_->trap();
    bool sent = XTestFakeKeyEvent(d, control, True, CurrentTime) != 0;
    // The call stands left of `&& sent` so that it runs even after an earlier one failed; the
    // other way round, a failure would skip the key ups and leave Control or Shift down. Keys are
    // released in the reverse order of pressing.
    if (chord.shift) sent = XTestFakeKeyEvent(d, shift, True, CurrentTime) != 0 && sent;
    sent = XTestFakeKeyEvent(d, key, True, CurrentTime) != 0 && sent;
    sent = XTestFakeKeyEvent(d, key, False, CurrentTime) != 0 && sent;
    if (chord.shift) sent = XTestFakeKeyEvent(d, shift, False, CurrentTime) != 0 && sent;
    sent = XTestFakeKeyEvent(d, control, False, CurrentTime) != 0 && sent;
    if (auto error = x_->untrap()) return fail("the X server refused the key events ({})", *error);
    if (!sent) return fail("the X server refused the key events");
    return {};
  }

private:
  std::array<char, 32> keymap() {
    std::array<char, 32> keys{};
    XQueryKeymap(x_->display(), keys.data());
    return keys;
  }
  // One bit per keycode, lowest bit first: keycode 38 is byte 4, bit 6.
  static bool is_down(const std::array<char, 32> &keys, KeyCode code) {
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

  std::unique_ptr<X11Connection> x_;
  std::vector<KeyCode> modifiers_;
  std::vector<KeyCode> locks_;
};

// The public methods take `lock_`; front() and cardinal() expect it held and must not take it,
// since std::mutex cannot be locked twice by one thread. `x_` may be null, and front() is where
// the look-ups stop in that case.
class X11Foreground final : public Foreground {
public:
  X11Foreground(std::unique_ptr<X11Connection> x, ForegroundSource source)
      : x_(std::move(x)), source_(source) {
    if (!x_) return;
    Display *d = x_->display();
    // False creates the atom if the server lacks it, so both are usable even when no window
    // manager has set the properties.
    active_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(d, "_NET_WM_PID", False);
  }

  std::optional<WindowId> window() override {
    std::lock_guard lock(lock_);
    auto w = front();
    if (!w) return std::nullopt;
    return static_cast<WindowId>(*w);
  }

  std::optional<std::string> exe_name() override {
    std::lock_guard lock(lock_);
    auto w = front();
    if (!w) return std::nullopt;
    if (auto pid = cardinal(*w, pid_)) {
      std::error_code error;
      // The link can be unreadable, for instance for another user's process, or the process may
      // have ended; the error code keeps that from throwing, and the process's short name is tried
      // next. "/usr/bin/Foo" gives "foo".
      auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", *pid), error);
      if (!error && !exe.filename().empty()) return text::ascii_lower(exe.filename().string());
      std::ifstream comm(fmt::format("/proc/{}/comm", *pid));
      std::string name;
      if (std::getline(comm, name) && !name.empty()) return text::ascii_lower(name);
    }
    XClassHint hint{};
    x_->trap();
    const bool got = XGetClassHint(x_->display(), *w, &hint) != 0;
    (void)x_->untrap();
    if (!got) return std::nullopt;
    std::optional<std::string> out;
    // Copied before the strings are freed: Xlib allocated them and the caller must release both.
    if (hint.res_name != nullptr) out = text::ascii_lower(hint.res_name);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return out;
  }

  // True only once the window has been seen in front, not merely when the request was sent.
  bool activate(WindowId id) override {
    {
      std::lock_guard lock(lock_);
      if (!x_) return false;
      Display *d = x_->display();
      const Window w = static_cast<Window>(id);
      XWindowAttributes attributes{};
      x_->trap();
      // The id may belong to a window closed since; the server's error for it is trapped and
      // answers false.
      const bool exists = XGetWindowAttributes(d, w, &attributes) != 0;
      if (x_->untrap() || !exists) return false;
      if (auto current = front(); current && *current == w) return true;
      x_->trap();
      // The property's presence is the sign of a window manager, even when its value is 0 because
      // no window is active. Without one the window is raised and focused directly.
      if (cardinal(x_->root(), active_, XA_WINDOW)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = active_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a pager's request: honoured by every window manager
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, x_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
      } else {
        XRaiseWindow(d, w);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
      }
      if (x_->untrap()) return false;
    }
    // The window manager acts in its own time, so the front window is looked at every 20 ms for up
    // to 500 ms. The lock is released first because window() takes it, and other callers can get
    // in between looks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (true) {
      if (auto current = window(); current && *current == id) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

private:
  // Reads one 32-bit item of the given type, a window id as well as a number. A missing property
  // or another type leaves the count at 0 and gives none. Xlib hands format 32 data over as longs,
  // even where a long has 64 bits, hence the cast.
  std::optional<unsigned long> cardinal(Window w, Atom property, Atom type = XA_CARDINAL) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    x_->trap();
    const int status = XGetWindowProperty(x_->display(), w, property, 0, 1, False, type, &actual,
                                          &format, &count, &after, &data);
    const bool failed = x_->untrap().has_value();
    std::optional<unsigned long> out;
    if (!failed && status == Success && data != nullptr && count == 1 && format == 32)
      out = *reinterpret_cast<unsigned long *>(data);
    if (data != nullptr) XFree(data);
    return out;
  }

  // The top-level window in front: the manager's active window, else the focus window and its
  // ancestors up to the first that names its program.
  std::optional<Window> front() {
    if (!x_) return std::nullopt;
    if (auto active = cardinal(x_->root(), active_, XA_WINDOW); active && *active != 0)
      return static_cast<Window>(*active);
    if (source_ == ForegroundSource::ActiveWindowOnly) return std::nullopt;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x_->display(), &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    for (Window w = focus; w != None && w != x_->root();) {
      XClassHint hint{};
      x_->trap();
      // The class is asked for only when there is no process id; otherwise the hint stays null and
      // nothing is freed.
      const bool named = cardinal(w, pid_).has_value() || XGetClassHint(x_->display(), w, &hint);
      (void)x_->untrap();
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (named) return w;
      Window root = None;
      Window parent = None;
      Window *children = nullptr;
      unsigned int n = 0;
      x_->trap();
      const bool ok = XQueryTree(x_->display(), w, &root, &parent, &children, &n) != 0;
      (void)x_->untrap();
      if (children != nullptr) XFree(children);
      // The window went away during the climb; the focus window itself is then the answer, as it
      // is when no ancestor names a program.
      if (!ok) break;
      w = parent;
    }
    return focus;
  }

  std::mutex lock_;
  std::unique_ptr<X11Connection> x_;
  ForegroundSource source_;
  Atom active_ = None;
  Atom pid_ = None;
};

} // namespace

// The keyboard's constructor uses the connection at once, so a failed one must be turned away
// here.
Result<std::unique_ptr<Keyboard>> open_xtest_keyboard() {
  TRY(x, X11Connection::open());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(x->display(), &event_base, &error_base, &major, &minor))
    return fail("the X server has no XTest");
  return std::unique_ptr<Keyboard>(std::make_unique<XTestKeyboard>(std::move(x)));
}

std::shared_ptr<Foreground> make_x11_foreground(ForegroundSource source) {
  auto x = X11Connection::open();
  return std::make_shared<X11Foreground>(x ? std::move(*x) : nullptr, source);
}

} // namespace tessaly::platform::linux_backend
