// The X11 window list on a private X server, with windows made by the test itself: which
// windows are listed (mapped, titled, no popups, not hidden) with their program's pid and a
// clean title; moving a window and reading its frame back; the maximised state and the scale.
// A second case plays a window manager: its client list gives the order, its frame extents
// grow the frame, and moves and restores reach it as a pager's requests.
#include "src/platform/linux/x11_desktop_windows.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros would otherwise rewrite its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessaly::platform {
namespace {

using namespace std::chrono_literals;

class TestDisplay {
public:
  TestDisplay() : d(XOpenDisplay(nullptr)) {}
  ~TestDisplay() {
    if (d) XCloseDisplay(d);
  }
  Display *const d;

  Atom atom(const char *name) { return XInternAtom(d, name, False); }
  Window root() { return DefaultRootWindow(d); }

  Window window(bool override_redirect = false) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect ? True : False;
    attributes.event_mask = StructureNotifyMask;
    return XCreateWindow(d, root(), 10, 20, 200, 100, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  }
  void bytes(Window w, const char *name, const char *type, const std::string &value) {
    XChangeProperty(d, w, atom(name), atom(type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(value.data()),
                    static_cast<int>(value.size()));
  }
  void longs(Window w, const char *name, Atom type, std::vector<long> values) {
    XChangeProperty(d, w, atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(values.data()),
                    static_cast<int>(values.size()));
  }

  // The next event that `wanted` takes, within a bounded wait.
  bool wait_for(const std::function<bool(const XEvent &)> &wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d) > 0) {
        XEvent event{};
        XNextEvent(d, &event);
        if (wanted(event)) return true;
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 100);
    }
    return false;
  }
};

std::vector<TopWindow> ours(DesktopWindows &desktop, const std::vector<Window> &mine) {
  std::vector<TopWindow> out;
  for (auto &w : desktop.visible_titled_windows())
    if (std::find(mine.begin(), mine.end(), static_cast<Window>(w.id)) != mine.end())
      out.push_back(w);
  return out;
}

bool same(const WindowRect &a, const WindowRect &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(X11DesktopWindows, ListsMappedTitledWindowsAndMovesThemWithoutAWindowManager) {
  TestDisplay x;
  if (!x.d) GTEST_SKIP() << "no X display";
  auto desktop = linux_backend::make_x11_desktop_windows();

  const Window meeting = x.window();
  x.bytes(meeting, "_NET_WM_NAME", "UTF8_STRING", "Réunion — Zoom ✓");
  x.longs(meeting, "_NET_WM_PID", XA_CARDINAL, {4242});
  const Window untitled = x.window();
  x.longs(untitled, "_NET_WM_PID", XA_CARDINAL, {4243});
  const Window unmapped = x.window();
  x.bytes(unmapped, "_NET_WM_NAME", "UTF8_STRING", "Zoom Meeting");
  const Window latin1 = x.window(); // an old client: WM_NAME in Latin-1, no pid
  x.bytes(latin1, "WM_NAME", "STRING", "Caf\xe9");
  const Window popup = x.window(true);
  x.bytes(popup, "_NET_WM_NAME", "UTF8_STRING", "Tooltip");
  std::string long_title;
  for (int i = 0; i < 600; ++i)
    long_title += "é";
  const Window wordy = x.window();
  x.bytes(wordy, "_NET_WM_NAME", "UTF8_STRING", long_title);
  const Window broken = x.window();
  x.bytes(broken, "_NET_WM_NAME", "UTF8_STRING", "Meet \xff\xfe call");
  const Window hidden = x.window();
  x.bytes(hidden, "_NET_WM_NAME", "UTF8_STRING", "Minimised");
  x.longs(hidden, "_NET_WM_STATE", XA_ATOM, {static_cast<long>(x.atom("_NET_WM_STATE_HIDDEN"))});
  for (Window w : {meeting, untitled, latin1, popup, wordy, broken, hidden})
    XMapWindow(x.d, w);
  XSync(x.d, False); // without a window manager the maps are done once the server answers

  const auto listed =
      ours(*desktop, {meeting, untitled, unmapped, latin1, popup, wordy, broken, hidden});
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].id, meeting);
  EXPECT_EQ(listed[0].pid, 4242u);
  EXPECT_EQ(listed[0].title, "Réunion — Zoom ✓");
  EXPECT_EQ(listed[1].id, latin1);
  EXPECT_EQ(listed[1].pid, 0u);
  EXPECT_EQ(listed[1].title, "Café");
  EXPECT_EQ(listed[2].id, wordy);
  EXPECT_EQ(listed[2].title, long_title.substr(0, 512 * 2));
  EXPECT_EQ(listed[3].id, broken);
  EXPECT_EQ(listed[3].title, "Meet \uFFFD\uFFFD call");

  ASSERT_TRUE(desktop->frame_rect(meeting).has_value());
  EXPECT_TRUE(same(*desktop->frame_rect(meeting), {10, 20, 200, 100}));
  ASSERT_TRUE(desktop->move_resize(meeting, {300, 150, 640, 480}));
  EXPECT_TRUE(x.wait_for([&](const XEvent &e) {
    return e.type == ConfigureNotify && e.xconfigure.window == meeting &&
           e.xconfigure.width == 640 && e.xconfigure.height == 480 && e.xconfigure.x == 300;
  }));
  EXPECT_TRUE(same(*desktop->frame_rect(meeting), {300, 150, 640, 480}));

  // Maximised takes both directions.
  const long vert = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_VERT"));
  const long horz = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  x.longs(meeting, "_NET_WM_STATE", XA_ATOM, {vert});
  XSync(x.d, False);
  EXPECT_FALSE(desktop->is_maximized(meeting));
  x.longs(meeting, "_NET_WM_STATE", XA_ATOM, {horz, vert});
  XSync(x.d, False);
  EXPECT_TRUE(desktop->is_maximized(meeting));

  // The scale follows the Xft.dpi resource as it is now, not as it was at connection.
  EXPECT_EQ(desktop->scale(meeting), 1.0);
  x.bytes(x.root(), "RESOURCE_MANAGER", "STRING", "Xft.antialias:\t1\nXft.dpi:\t144\n");
  XSync(x.d, False);
  EXPECT_EQ(desktop->scale(meeting), 1.5);
  XDeleteProperty(x.d, x.root(), x.atom("RESOURCE_MANAGER"));
  XSync(x.d, False);
  EXPECT_EQ(desktop->scale(meeting), 1.0);

  // A window that is gone is an answer, not an error.
  XDestroyWindow(x.d, meeting);
  XSync(x.d, False);
  EXPECT_FALSE(desktop->frame_rect(meeting).has_value());
  EXPECT_FALSE(desktop->move_resize(meeting, {0, 0, 100, 100}));
  EXPECT_FALSE(desktop->restore(meeting));
  EXPECT_TRUE(ours(*desktop, {meeting}).empty());
}

TEST(X11DesktopWindows, FollowsTheWindowManagersListFramesAndRequests) {
  TestDisplay x;
  if (!x.d) GTEST_SKIP() << "no X display";
  const Window first = x.window();
  const Window second = x.window();
  for (Window w : {first, second}) {
    x.bytes(w, "_NET_WM_NAME", "UTF8_STRING", "Microsoft Teams");
    XMapWindow(x.d, w);
  }
  const Window stray = x.window(); // a root child the manager does not list
  x.bytes(stray, "_NET_WM_NAME", "UTF8_STRING", "Stray");
  XMapWindow(x.d, stray);
  x.longs(first, "_NET_FRAME_EXTENTS", XA_CARDINAL, {4, 6, 30, 2});

  // The stand-in manager: a check window naming itself, the hints it supports, its list.
  const Window check = x.window();
  x.longs(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
  x.longs(x.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
  x.longs(x.root(), "_NET_SUPPORTED", XA_ATOM,
          {static_cast<long>(x.atom("_NET_WM_STATE")),
           static_cast<long>(x.atom("_NET_MOVERESIZE_WINDOW"))});
  x.longs(x.root(), "_NET_CLIENT_LIST", XA_WINDOW,
          {static_cast<long>(second), static_cast<long>(first)});
  XSelectInput(x.d, x.root(), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(x.d, False);

  auto desktop = linux_backend::make_x11_desktop_windows();
  const auto listed = ours(*desktop, {first, second, stray});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second);
  EXPECT_EQ(listed[1].id, first);

  ASSERT_TRUE(desktop->frame_rect(first).has_value());
  EXPECT_TRUE(same(*desktop->frame_rect(first), {6, -10, 210, 132}));

  // A move asks the manager for the frame's corner and the window's own size.
  ASSERT_TRUE(desktop->move_resize(first, {0, 0, 810, 632}));
  XClientMessageEvent move{};
  ASSERT_TRUE(x.wait_for([&](const XEvent &e) {
    if (e.type != ClientMessage || e.xclient.message_type != x.atom("_NET_MOVERESIZE_WINDOW"))
      return false;
    move = e.xclient;
    return true;
  }));
  EXPECT_EQ(move.window, first);
  EXPECT_EQ(move.data.l[0], 1 | (0xF << 8) | (2 << 12));
  EXPECT_EQ(move.data.l[1], 0);
  EXPECT_EQ(move.data.l[2], 0);
  EXPECT_EQ(move.data.l[3], 800);
  EXPECT_EQ(move.data.l[4], 600);

  ASSERT_TRUE(desktop->restore(first));
  XClientMessageEvent restore{};
  ASSERT_TRUE(x.wait_for([&](const XEvent &e) {
    if (e.type != ClientMessage || e.xclient.message_type != x.atom("_NET_WM_STATE")) return false;
    restore = e.xclient;
    return true;
  }));
  EXPECT_EQ(restore.window, first);
  EXPECT_EQ(restore.data.l[0], 0); // remove
  EXPECT_EQ(restore.data.l[1], static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_VERT")));
  EXPECT_EQ(restore.data.l[2], static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")));
  EXPECT_EQ(restore.data.l[3], 2); // a pager's request
}

} // namespace
} // namespace tessaly::platform
