// The X11 shortcut registrar: see x11_hotkeys.h. Every use of the connection is under `lock_`;
// the thread waits on the connection's descriptor and a wake pipe outside the lock and calls
// handlers outside it too, so a handler may register or unregister. It sleeps until one of the
// two has something: a (un)registration, whose round trip may read keys into Xlib's queue where
// the descriptor no longer shows them, wakes it through the pipe to look at that queue.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status // Xlib's macro; ours is a type

#include "src/platform/linux/x11_hotkeys.h"

#include "src/common/log.h"
#include "src/platform/linux/wake_pipe.h"
#include "src/platform/linux/x11_connection.h"

#include <atomic>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

// Turns accelerator text into a key symbol and a modifier mask, grabs that key on the root window
// and calls the given handler when it goes down or up. Registration stores each grab under its
// keycode and modifiers; the registrar's thread reads key events, finds the grab by the same pair
// and collects the calls before making them. Callers and the thread share the maps of grabs, names
// and held keys. Without a connection no thread starts and those maps stay empty.
constexpr Logger logger{"brevant_desktop"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Expects upper case. None means the token is no modifier, and the parser then tries it as the
// main key. COMMAND alone is Super, while the COMMANDORCONTROL forms mean Control.
std::optional<unsigned int> modifier_mask(const std::string &name) {
  static const std::map<std::string, unsigned int> kMods = {
      {"ALT", Mod1Mask},
      {"OPTION", Mod1Mask},
      {"CONTROL", ControlMask},
      {"CTRL", ControlMask},
      {"SHIFT", ShiftMask},
      {"SUPER", Mod4Mask},
      {"COMMAND", Mod4Mask},
      {"CMD", Mod4Mask},
      {"COMMANDORCONTROL", ControlMask},
      {"COMMANDORCTRL", ControlMask},
      {"CMDORCTRL", ControlMask},
      {"CMDORCONTROL", ControlMask},
  };
  auto it = kMods.find(name);
  if (it == kMods.end()) return std::nullopt;
  return it->second;
}

// Expects upper case and answers NoSymbol for a name it does not know. Letters give the lower-case
// symbol: "C" is XK_a + 2, which is XK_c. Numpad digits have symbols of their own, apart from the
// DIGIT names.
KeySym main_keysym(const std::string &name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
  }
  if (name.size() == 4 && name.starts_with("KEY") && name[3] >= 'A' && name[3] <= 'Z')
    return XK_a + (name[3] - 'A');
  if (name.size() == 6 && name.starts_with("DIGIT") && name[5] >= '0' && name[5] <= '9')
    return XK_0 + (name[5] - '0');
  if (name.size() == 7 && name.starts_with("NUMPAD") && name[6] >= '0' && name[6] <= '9')
    return XK_KP_0 + (name[6] - '0');
  if (name.size() >= 2 && name[0] == 'F' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // F12 gives XK_F1 + 11, which is XK_F12; F0 and F25 fall through to the table, which lacks
    // them.
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
  }
  static const std::map<std::string, KeySym> kNamed = {
      {"SPACE", XK_space},
      {"PERIOD", XK_period},
      {".", XK_period},
      {"COMMA", XK_comma},
      {",", XK_comma},
      {"MINUS", XK_minus},
      {"-", XK_minus},
      {"EQUAL", XK_equal},
      {"=", XK_equal},
      {"SEMICOLON", XK_semicolon},
      {";", XK_semicolon},
      {"QUOTE", XK_apostrophe},
      {"'", XK_apostrophe},
      {"BACKQUOTE", XK_grave},
      {"`", XK_grave},
      {"BRACKETLEFT", XK_bracketleft},
      {"[", XK_bracketleft},
      {"BRACKETRIGHT", XK_bracketright},
      {"]", XK_bracketright},
      {"BACKSLASH", XK_backslash},
      {"\\", XK_backslash},
      {"SLASH", XK_slash},
      {"/", XK_slash},
      {"ENTER", XK_Return},
      {"RETURN", XK_Return},
      {"TAB", XK_Tab},
      {"ESCAPE", XK_Escape},
      {"ESC", XK_Escape},
      {"BACKSPACE", XK_BackSpace},
      {"DELETE", XK_Delete},
      {"INSERT", XK_Insert},
      {"HOME", XK_Home},
      {"END", XK_End},
      {"PAGEUP", XK_Page_Up},
      {"PAGEDOWN", XK_Page_Down},
      {"ARROWUP", XK_Up},
      {"UP", XK_Up},
      {"ARROWDOWN", XK_Down},
      {"DOWN", XK_Down},
      {"ARROWLEFT", XK_Left},
      {"LEFT", XK_Left},
      {"ARROWRIGHT", XK_Right},
      {"RIGHT", XK_Right},
  };
  auto it = kNamed.find(name);
  return it == kNamed.end() ? NoSymbol : it->second;
}

// Keeps what the ungrab needs: the keycode that was grabbed, so removal does not look the symbol
// up again, and the modifiers without the lock bits, which lock_variants() adds.
struct Grab {
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
  KeyHandler handler;
};

class X11Registrar final : public ShortcutRegistrar {
public:
  explicit X11Registrar(Result<std::unique_ptr<X11Connection>> connection) {
    if (!connection) {
      missing_ = connection.error().message;
      return;
    }
    x_ = std::move(*connection);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x_->display(), True, &supported);
    num_lock_ = num_lock_mask();
    XFlush(x_->display());
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "tessaly-hotkeys");
  }

  // `stop_` is set before the wake so that the woken loop sees it. The join waits for a handler
  // still running, so a handler must not destroy the registrar.
  ~X11Registrar() override {
    if (!x_) return;
    stop_ = true;
    wake_.wake();
    if (thread_.joinable()) thread_.join();
  }

  Status register_shortcut(std::string_view accelerator, KeyHandler handler) override {
    // Parsing comes first, so malformed text gets the parser's error even without a display.
    TRY(parsed, parse_accelerator(accelerator));
    if (!x_) return fail("Unable to register hotkey: {} ({})", accelerator, missing_);
    std::lock_guard lock(lock_);
    Display *d = x_->display();
    const KeyCode keycode = XKeysymToKeycode(d, parsed.keysym);
    if (keycode == 0) return fail("Unable to register hotkey: {}", accelerator);
    const std::string key = canonical(keycode, parsed.modifiers);
    // The server lets one client grab the same key twice without an error, so our own duplicates
    // are caught here. Two spellings of one shortcut, such as Ctrl+A and Control+A, meet in the
    // same key.
    if (grabs_.contains(key)) return fail("HotKey already registered: {}", accelerator);
    x_->trap();
    for (unsigned int extra : lock_variants())
      XGrabKey(d, keycode, parsed.modifiers | extra, x_->root(), False, GrabModeAsync,
               GrabModeAsync);
    if (auto error = x_->untrap()) {
      // Some of the variants may have been granted before one was refused; all are given back so
      // that a refused registration holds no key.
      for (unsigned int extra : lock_variants())
        XUngrabKey(d, keycode, parsed.modifiers | extra, x_->root());
      (void)x_->untrap();
      if (*error == BadAccess) return fail("HotKey already registered: {}", accelerator);
      return fail("Unable to register hotkey: {}", accelerator);
    }
    // The lock has been held since before the grab, so the thread cannot look up a press of this
    // key before its entry exists.
    grabs_[key] = Grab{keycode, parsed.modifiers, std::move(handler)};
    names_[std::string(accelerator)] = key;
    wake_.wake();
    return {};
  }

  // Needs the exact text given at registration; another spelling changes nothing. A call the
  // thread has already collected may still run after this returns.
  void unregister_shortcut(std::string_view accelerator) override {
    if (!x_) return;
    std::lock_guard lock(lock_);
    auto name = names_.find(std::string(accelerator));
    if (name == names_.end()) return;
    auto grab = grabs_.find(name->second);
    if (grab != grabs_.end()) {
      x_->trap();
      for (unsigned int extra : lock_variants())
        XUngrabKey(x_->display(), grab->second.keycode, grab->second.modifiers | extra, x_->root());
      (void)x_->untrap();
      grabs_.erase(grab);
      wake_.wake();
    }
    names_.erase(name);
  }

private:
  // Registration and key events must build the same text here. Keycode 38 with Control (4) and
  // Shift (1) gives "38:5".
  static std::string canonical(KeyCode keycode, unsigned int modifiers) {
    return fmt::format("{}:{}", keycode, modifiers);
  }

  // A passive grab matches the exact modifier state, so each shortcut is grabbed with and without
  // Caps Lock and Num Lock; with one grab alone it would go dead while either is on.
  std::array<unsigned int, 4> lock_variants() const {
    return {0u, LockMask, num_lock_, num_lock_ | LockMask};
  }

  // The modifier map has eight rows of max_keypermod keycodes, one row per modifier. Num Lock in
  // row 4 gives 1 << 4 = 16, which is Mod2Mask. Without such a key the answer is 0 and the lock
  // variants repeat, which only renews the same grabs.
  unsigned int num_lock_mask() {
    unsigned int mask = 0;
    XModifierKeymap *map = XGetModifierMapping(x_->display());
    const KeyCode num = XKeysymToKeycode(x_->display(), XK_Num_Lock);
    if (map != nullptr && num != 0) {
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (map->modifiermap[m * map->max_keypermod + k] == num) mask = 1u << m;
    }
    if (map != nullptr) XFreeModifiermap(map);
    return mask;
  }

  void run() {
    const int fd = ConnectionNumber(x_->display());
    while (!stop_) {
      // Holds copies of the handlers, so one that is unregistered meanwhile is not destroyed while
      // it is being called.
      std::vector<std::pair<KeyHandler, bool>> calls;
      {
        std::lock_guard lock(lock_);
        while (XPending(x_->display()) > 0) {
          XEvent event;
          XNextEvent(x_->display(), &event);
          if (event.type == KeyPress || event.type == KeyRelease) collect(event.xkey, calls);
        }
      }
      for (auto &[handler, pressed] : calls)
        if (handler) handler(pressed);
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
      // Without a pipe nothing else wakes it: it looks again every second.
      (void)poll(fds, wake_.made() ? 2 : 1, wake_.made() ? -1 : 1000);
      if (fds[1].revents & POLLIN) wake_.drain();
    }
  }

  void collect(const XKeyEvent &key, std::vector<std::pair<KeyHandler, bool>> &calls) {
    const KeyCode keycode = static_cast<KeyCode>(key.keycode);
    if (key.type == KeyRelease) {
      // The key up of a pressed shortcut, whatever modifiers are still held.
      auto down = held_.find(keycode);
      if (down == held_.end()) return;
      auto grab = grabs_.find(down->second);
      // Forgotten even when its grab is gone, so a shortcut unregistered while held leaves no
      // entry behind.
      held_.erase(down);
      if (grab != grabs_.end()) calls.emplace_back(grab->second.handler, false);
      return;
    }
    // Drops Caps Lock, Num Lock and the mouse buttons: Control and Shift with Caps Lock on arrive
    // as 4 + 1 + 2 = 7 and become 5, the value the grab was stored under.
    const unsigned int mods =
        key.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask) & ~num_lock_;
    auto grab = grabs_.find(canonical(keycode, mods));
    if (grab == grabs_.end()) return;
    held_[keycode] = grab->first;
    calls.emplace_back(grab->second.handler, true);
  }

  std::unique_ptr<X11Connection> x_;
  std::string missing_;
  std::mutex lock_;
  std::map<std::string, Grab> grabs_;        // by keycode and modifiers
  std::map<std::string, std::string> names_; // accelerator text -> grab
  std::map<KeyCode, std::string> held_;      // keys down now -> their grab
  unsigned int num_lock_ = 0;
  WakePipe wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace

// "Ctrl+Shift+A" gives the mask 4 | 1 = 5 and XK_a. A lone key such as "F5" is accepted with mask
// 0, and a repeated modifier changes nothing. "A+Ctrl", "A+B" and "Ctrl+Shift" get the shape
// error. Spaces are not trimmed, so they make a token unknown.
Result<X11Accelerator> parse_accelerator(std::string_view accelerator) {
  X11Accelerator out;
  bool have_key = false;
  std::string_view rest = accelerator;
  const auto shape_error = [&] {
    return fail("Unexpected hotkey string: \"{}\", a hotkey must have the modifiers first and "
                "only one main key",
                accelerator);
  };
  while (true) {
    const auto plus = rest.find('+');
    // For the last token `plus` is npos and substr() takes all that is left. A trailing plus sign,
    // as in "Ctrl+", leaves an empty last token.
    std::string_view token = rest.substr(0, plus);
    // "+" itself can be no key here: an empty token is an error.
    if (token.empty()) return fail("Found empty token while parsing hotkey: {}", accelerator);
    const std::string name = upper(token);
    if (auto mask = modifier_mask(name)) {
      if (have_key) return shape_error();
      out.modifiers |= *mask;
    } else {
      if (have_key) return shape_error();
      out.keysym = main_keysym(name);
      if (out.keysym == NoSymbol)
        return fail("Couldn't recognize \"{}\" as a valid key for hotkey", token);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!have_key) return shape_error();
  return out;
}

// The failed connection is handed on too, since the registrar takes its refusal text from it.
std::shared_ptr<ShortcutRegistrar> make_x11_registrar() {
  auto connection = X11Connection::open();
  if (!connection) logger.warn("voice: no X display for shortcuts: {}", connection.error().message);
  return std::make_shared<X11Registrar>(std::move(connection));
}

} // namespace tessaly::platform::linux_backend
