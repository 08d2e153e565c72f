// Top-level windows through X11 and EWMH: see x11_desktop_windows.h.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status // Xlib's macro; ours is a type

#include "src/platform/linux/x11_desktop_windows.h"

#include "src/common/unicode_text.h"
#include "src/platform/linux/x11_connection.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

// Lists, measures, moves and restores top-level windows over one X connection. The public methods
// take the mutex, give a neutral answer if there is no connection, and put their X calls between
// `trap` and `untrap`. Reads of window properties go through `property`, requests to the window
// manager through `send_to_root`. `outer_frame` serves both to report a frame and to work back
// from a wanted frame to the window's own size.
constexpr std::size_t kTitleChars = 512;

// One property's items as Xlib returns them (format 32 items are longs, 8 are bytes).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;
};

// Latin-1 byte values equal their Unicode code points, so 0xE9 becomes U+00E9, two bytes in UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes)
    text::append_utf8(out, static_cast<char32_t>(c));
  return out;
}

// "Xft.dpi:\t144" in the resource database text; the last setting wins, as in Xlib.
std::optional<double> xft_dpi(std::string_view resources) {
  std::optional<double> dpi;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    if (!line.starts_with("Xft.dpi:")) continue;
    // `from_chars` accepts no leading white space, so the tab must go first: "\t144" from offset 8
    // becomes "144". A later line that does not parse leaves the earlier value in place.
    line = text::trim(line.substr(8));
    double value = 0;
    const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error == std::errc() && value > 0) dpi = value;
  }
  return dpi;
}

// The private helpers take no lock; they rely on the calling public method to hold it, to have
// checked `x_` and to have opened the trap.
class X11DesktopWindows final : public DesktopWindows {
public:
  explicit X11DesktopWindows(std::unique_ptr<X11Connection> x) : x_(std::move(x)) {
    if (!x_) return;
    Display *d = x_->display();
    // `False` creates an atom that does not exist yet, so the values also suit a window manager
    // that starts later.
    const auto atom = [d](const char *name) { return XInternAtom(d, name, False); };
    client_list_ = atom("_NET_CLIENT_LIST");
    pid_ = atom("_NET_WM_PID");
    net_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    max_vert_ = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    max_horz_ = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    extents_ = atom("_NET_FRAME_EXTENTS");
    supported_ = atom("_NET_SUPPORTED");
    wm_check_ = atom("_NET_SUPPORTING_WM_CHECK");
    moveresize_ = atom("_NET_MOVERESIZE_WINDOW");
    compound_ = atom("COMPOUND_TEXT");
  }

  // A window that vanishes during the walk is skipped, and its error is dropped at the end so that
  // the others are still returned. A missing process id is reported as 0.
  std::vector<TopWindow> visible_titled_windows() override {
    std::lock_guard lock(lock_);
    if (!x_) return {};
    x_->trap();
    std::vector<TopWindow> out;
    for (const Window w : candidates()) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(x_->display(), w, &attributes) == 0) continue; // gone meanwhile
      // Menus, tooltips and other popups place themselves and are not top-level windows.
      if (attributes.map_state != IsViewable || attributes.c_class == InputOnly ||
          attributes.override_redirect)
        continue;
      std::string title = title_of(w);
      if (title.empty() || has_state(w, hidden_)) continue;
      const auto pid = property(w, pid_, XA_CARDINAL, 1);
      out.push_back({.id = static_cast<WindowId>(w),
                     .pid = pid.items.empty() ? 0u : static_cast<std::uint32_t>(pid.items[0]),
                     .title = std::move(title)});
    }
    (void)x_->untrap();
    return out;
  }

  std::optional<WindowRect> frame_rect(WindowId id) override {
    std::lock_guard lock(lock_);
    if (!x_) return std::nullopt;
    x_->trap();
    auto frame = outer_frame(static_cast<Window>(id));
    // Closes the trap before `frame` is looked at, so both failure paths leave it closed.
    if (x_->untrap()) return std::nullopt;
    if (!frame) return std::nullopt;
    return frame->rect;
  }

  double scale(WindowId) override {
    std::lock_guard lock(lock_);
    if (!x_) return 1.0;
    // Read afresh: the resource string Xlib keeps is the one of the moment we connected.
    x_->trap();
    // The length counts 32-bit units even for byte data, so this reads up to 65536 * 4 = 262144
    // bytes.
    const auto resources = property(x_->root(), XA_RESOURCE_MANAGER, XA_STRING, 1 << 16);
    (void)x_->untrap();
    const auto dpi =
        xft_dpi({reinterpret_cast<const char *>(resources.bytes.data()), resources.bytes.size()});
    // 144 dpi gives 1.5; without a usable setting the scale is 1.
    return dpi ? *dpi / 96.0 : 1.0;
  }

  bool is_maximized(WindowId id) override {
    std::lock_guard lock(lock_);
    if (!x_) return false;
    x_->trap();
    const Window w = static_cast<Window>(id);
    // Both directions must be set: a window maximised in height alone does not count.
    const bool maximized = has_state(w, max_vert_) && has_state(w, max_horz_);
    (void)x_->untrap();
    return maximized;
  }

  // True means the window existed and the request went out without an X error, not that the
  // manager has acted on it. The message goes to the root, so a stale `id` inside it would raise
  // no error by itself; `exists` finds that out.
  bool restore(WindowId id) override {
    std::lock_guard lock(lock_);
    if (!x_) return false;
    x_->trap();
    // _NET_WM_STATE_REMOVE of both maximised states, from a pager (source indication 2).
    const bool sent =
        exists(static_cast<Window>(id)) &&
        send_to_root(static_cast<Window>(id), state_,
                     {0, static_cast<long>(max_vert_), static_cast<long>(max_horz_), 2, 0});
    return !x_->untrap() && sent;
  }

  bool move_resize(WindowId id, const WindowRect &target) override {
    std::lock_guard lock(lock_);
    if (!x_) return false;
    const Window w = static_cast<Window>(id);
    x_->trap();
    const auto frame = outer_frame(w);
    if (!frame) {
      (void)x_->untrap();
      return false;
    }
    // The target is the outer frame; the window itself is that less the decorations.
    const auto width = std::max(1, target.width - frame->left - frame->right - 2 * frame->border);
    // For a target of 820 x 650 with decorations of 10 left, right and bottom, 40 on top and no
    // border, the window gets 800 x 600. X rejects a size of zero, hence the minimum of 1.
    const auto height = std::max(1, target.height - frame->top - frame->bottom - 2 * frame->border);
    bool sent = false;
    if (manager_supports(moveresize_)) {
      // North-west gravity: x and y place the frame's outer corner. Bits 8-11 say x, y, width
      // and height are given; 2 in bits 12-15 is a pager's request, which never activates.
      const long flags = 1 | (0xF << 8) | (2 << 12);
      sent = send_to_root(w, moveresize_, {flags, target.x, target.y, width, height});
    } else {
      // Xlib only queues this request, so an error from the server shows up when `untrap` syncs.
      sent = XMoveResizeWindow(x_->display(), w, target.x, target.y, static_cast<unsigned>(width),
                               static_cast<unsigned>(height)) != 0;
    }
    XFlush(x_->display());
    return !x_->untrap() && sent;
  }

private:
  struct Frame {
    WindowRect rect;
    int left = 0, right = 0, top = 0, bottom = 0; // the manager's decorations
    int border = 0;                               // the window's own X border
  };

  // Reads at most `max_items` 32-bit units; for byte data one unit is four bytes. On a type
  // mismatch `out.type` holds the actual type and both vectors stay empty, so callers can treat
  // empty as absent. With `AnyPropertyType` the caller must check the type itself.
  Property property(Window w, Atom name, Atom type, long max_items) {
    Property out;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const int status = XGetWindowProperty(x_->display(), w, name, 0, max_items, False, type,
                                          &out.type, &out.format, &count, &after, &data);
    if (status == Success && data != nullptr && (type == AnyPropertyType || out.type == type)) {
      if (out.format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        out.items.assign(items, items + count);
      } else if (out.format == 8) {
        out.bytes.assign(data, data + count);
      }
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // The windows the manager lists, or without one the root's direct children.
  std::vector<Window> candidates() {
    Display *d = x_->display();
    const auto listed = property(x_->root(), client_list_, XA_WINDOW, 1 << 16);
    // The type decides, not the count: an empty list from the manager is an answer and does not
    // fall back to the tree.
    if (listed.type == XA_WINDOW) return {listed.items.begin(), listed.items.end()};
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, x_->root(), &root, &parent, &children, &n) != 0)
      out.assign(children, children + n);
    if (children != nullptr) XFree(children);
    return out;
  }

  // Tries the UTF-8 name first, then `WM_NAME` decoded by its actual type. An unknown type gives
  // an empty title, which keeps the window out of the list.
  std::string title_of(Window w) {
    const auto net = property(w, net_name_, utf8_, kTitleChars * 4);
    std::string title(net.bytes.begin(), net.bytes.end());
    if (title.empty()) {
      const auto plain = property(w, XA_WM_NAME, AnyPropertyType, kTitleChars * 4);
      const std::string_view bytes(reinterpret_cast<const char *>(plain.bytes.data()),
                                   plain.bytes.size());
      if (plain.type == XA_STRING)
        title = latin1_to_utf8(bytes);
      else if (plain.type == utf8_)
        title = bytes;
      else if (plain.type == compound_ && !bytes.empty())
        title = compound_to_utf8(plain);
    }
    // A text property can hold several strings separated by zero bytes; the first is kept. Without
    // a zero byte `find` gives `npos` and the whole text stays.
    title = title.substr(0, title.find('\0'));
    // The bytes come from another program and the read limit can split a character, so they are
    // made valid before the cut by characters.
    return std::string(text::substr_chars(text::to_valid_utf8(title), 0, kTitleChars));
  }

  std::string compound_to_utf8(const Property &plain) {
    XTextProperty value{};
    value.value = const_cast<unsigned char *>(plain.bytes.data());
    value.encoding = compound_;
    value.format = 8;
    value.nitems = plain.bytes.size();
    char **list = nullptr;
    int count = 0;
    std::string out;
    // Negative results are errors; a positive one counts characters that could not be converted,
    // and the text is still used.
    if (Xutf8TextPropertyToTextList(x_->display(), &value, &list, &count) >= Success &&
        list != nullptr && count > 0)
      out = list[0];
    if (list != nullptr) XFreeStringList(list);
    return out;
  }

  bool has_state(Window w, Atom wanted) {
    const auto states = property(w, state_, XA_ATOM, 64);
    return std::find(states.items.begin(), states.items.end(), wanted) != states.items.end();
  }

  bool exists(Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x_->display(), w, &attributes) != 0;
  }

  std::optional<Frame> outer_frame(Window w) {
    Display *d = x_->display();
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth) == 0)
      return std::nullopt;
    Window child = None;
    int root_x = 0, root_y = 0;
    // Finds the inner corner in root coordinates, because the position from `XGetGeometry` is
    // relative to the parent, which may be the manager's frame.
    if (XTranslateCoordinates(d, w, x_->root(), 0, 0, &root_x, &root_y, &child) == 0)
      return std::nullopt;
    Frame frame;
    frame.border = static_cast<int>(border);
    const auto extents = property(w, extents_, XA_CARDINAL, 4);
    if (extents.items.size() == 4) {
      frame.left = static_cast<int>(extents.items[0]);
      frame.right = static_cast<int>(extents.items[1]);
      frame.top = static_cast<int>(extents.items[2]);
      frame.bottom = static_cast<int>(extents.items[3]);
    }
    // An inner corner at (110, 140) with no border, 10 left and 40 on top gives a frame at (100,
    // 100).
    frame.rect = {.x = root_x - frame.border - frame.left,
                  .y = root_y - frame.border - frame.top,
                  .width = static_cast<int>(width) + 2 * frame.border + frame.left + frame.right,
                  .height = static_cast<int>(height) + 2 * frame.border + frame.top + frame.bottom};
    return frame;
  }

  // A window manager is running (its check window names itself) and lists `hint` as supported.
  bool manager_supports(Atom hint) {
    const auto check = property(x_->root(), wm_check_, XA_WINDOW, 1);
    if (check.items.empty()) return false;
    // The root's property can outlive the manager that set it, so the window it names must carry
    // the same property with its own id.
    const auto confirmed = property(static_cast<Window>(check.items[0]), wm_check_, XA_WINDOW, 1);
    if (confirmed.items.empty() || confirmed.items[0] != check.items[0]) return false;
    const auto supported = property(x_->root(), supported_, XA_ATOM, 1 << 12);
    return std::find(supported.items.begin(), supported.items.end(), hint) != supported.items.end();
  }

  // `data` may hold at most five values, the size of `data.l`. The event is sent to the root,
  // where the manager listens, while `xclient.window` names the window meant.
  bool send_to_root(Window w, Atom message, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    std::size_t i = 0;
    for (const long value : data)
      event.xclient.data.l[i++] = value;
    return XSendEvent(x_->display(), x_->root(), False,
                      SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
  }

  // The trap has one slot per connection, so overlapping calls would clear or take each other's
  // errors.
  std::mutex lock_;
  std::unique_ptr<X11Connection> x_;
  Atom client_list_ = None, pid_ = None, net_name_ = None, utf8_ = None, state_ = None;
  Atom hidden_ = None, max_vert_ = None, max_horz_ = None, extents_ = None;
  Atom supported_ = None, wm_check_ = None, moveresize_ = None, compound_ = None;
};

} // namespace

// Without a reachable display this still returns an object, whose methods answer with empty
// results, false or a scale of 1.
std::shared_ptr<DesktopWindows> make_x11_desktop_windows() {
  auto x = X11Connection::open();
  return std::make_shared<X11DesktopWindows>(x ? std::move(*x) : nullptr);
}

} // namespace tessaly::platform::linux_backend
