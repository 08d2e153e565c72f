// The voice bar's real window on the real shell, on a desktop of two monitors side by side
// (a private Xorg server with the dummy driver; the test lights the second monitor itself
// through RandR, with a panel on the first): the bar rests at the bottom centre of the work
// area under the pointer, follows the pointer to the other monitor while idle, and takes
// clicks over its pill only. On a desktop without a compositing manager only its pill is drawn.
#include "src/app/app_host.h"
#include "src/app/startup.h"
#include "src/dictation/voice_bar/shell_bar_window.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/platform/linux/x11_pointer_watch.h"
#include "tests/support/display_helpers.h"
#include "tests/support/two_monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#undef Status // Xlib's, which would shadow ours

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

using namespace display_test;
using dictation::VoiceBarState;
using shell::GtkShell;

using testing::kMonitorHeight;
using testing::kMonitorWidth;

// A panel along the bottom of the first monitor, as a window manager announces it: the work
// area on the root window, with the check window through which GDK trusts it. The check
// window outlives this connection.
constexpr int kPanelHeight = 30;
void reserve_panel(Display *display, Window root) {
  const auto atom = [&](const char *name) { return XInternAtom(display, name, False); };
  Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  for (Window on : {root, check})
    XChangeProperty(display, on, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&check), 1);
  Atom supported = atom("_NET_WORKAREA");
  XChangeProperty(display, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&supported), 1);
  long area[4] = {0, 0, 2 * kMonitorWidth, kMonitorHeight - kPanelHeight};
  XChangeProperty(display, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(area), 4);
  long desktop = 0;
  XChangeProperty(display, root, atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&desktop), 1);
  XSetCloseDownMode(display, RetainPermanent);
}

// Two monitors of 1024 x 768 side by side, the first one primary with the panel along its
// bottom.
Status light_two_monitors() {
  return testing::light_two_monitors(0, reserve_panel);
}

// The bar's calls into the shell wait for the loop, so they run on a thread of their own while
// this one turns the loop.
bool off_loop(GtkShell &app, const std::function<void()> &work) {
  std::atomic<bool> finished = false;
  std::jthread worker([&] {
    work();
    finished = true;
  });
  return app.pump_until([&] { return finished.load(); }, kWait);
}

GtkWidget *shown_window_of_size(int width, int height) {
  GtkWidget *found = nullptr;
  GList *all = gtk_window_list_toplevels();
  for (GList *it = all; it; it = it->next) {
    GtkWidget *w = GTK_WIDGET(it->data);
    int wide = 0, high = 0;
    gtk_window_get_size(GTK_WINDOW(w), &wide, &high);
    if (gtk_widget_get_mapped(w) && wide == width && high == height) found = w;
  }
  g_list_free(all);
  return found;
}

shell::Point origin_of(GtkWidget *window) {
  shell::Point at{-1, -1};
  if (GdkWindow *g = gtk_widget_get_window(window)) gdk_window_get_origin(g, &at.x, &at.y);
  return at;
}

// The window's input shape as the X server holds it, in the window's own coordinates.
std::vector<shell::Rect> input_shape(GtkWidget *window) {
  GdkWindow *g = gtk_widget_get_window(window);
  Display *display = gdk_x11_display_get_xdisplay(gdk_window_get_display(g));
  gdk_display_sync(gdk_window_get_display(g));
  int count = 0, ordering = 0;
  XRectangle *rects =
      XShapeGetRectangles(display, gdk_x11_window_get_xid(g), ShapeInput, &count, &ordering);
  std::vector<shell::Rect> out;
  for (int i = 0; i < count; ++i)
    out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return out;
}

std::string describe(const std::vector<shell::Rect> &rects) {
  std::string out;
  for (const auto &r : rects)
    out += fmt::format("[{},{} {}x{}]", r.x, r.y, r.width, r.height);
  return out.empty() ? "none" : out;
}

// Waits for the watch to give the window that input shape.
::testing::AssertionResult comes_to_shape(GtkShell &app, GtkWidget *window,
                                          const std::vector<shell::Rect> &expected) {
  if (app.pump_until([&] { return input_shape(window) == expected; }, kWait))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "input shape " << describe(input_shape(window)) << ", not " << describe(expected);
}

TEST(VoiceBarWindow, SitsBottomCentreFollowsThePointerAndTakesClicksOverThePill) {
  if (auto lit = light_two_monitors(); !lit)
    GTEST_SKIP() << "two monitors cannot be set up here (" << lit.error().message
                 << "); run under tests/support/with_two_monitors.sh";
  auto hosted = start_hosted_shell();
  if (!hosted) GTEST_SKIP() << hosted.error().message;
  GtkShell &app = *hosted->shell;
  ASSERT_TRUE(app.hide_window("main"));

  auto monitors = app.monitors();
  ASSERT_TRUE(monitors) << monitors.error().message;
  ASSERT_EQ(monitors->size(), 2u);
  // The panel takes the bottom of the first monitor only.
  EXPECT_EQ((*monitors)[0].work_area,
            (shell::Rect{0, 0, kMonitorWidth, kMonitorHeight - kPanelHeight}));
  EXPECT_EQ((*monitors)[1].work_area,
            (shell::Rect{kMonitorWidth, 0, kMonitorWidth, kMonitorHeight}));

  auto [sender, receiver] = make_channel<dictation::DictationEvent>();
  auto bar =
      std::make_shared<dictation::VoiceBar>(dictation::make_shell_bar_window(*hosted->host, app),
                                            dictation::make_hold_timers(), nullptr, true);
  std::jthread watch = dictation::watch_voice_bar(bar, sender);
  // The page's drawn pill shapes the window, which takes clicks only where it is drawn.
  (void)dictation::listen_to_voice_bar(app, bar, sender, nullptr);

  // An always-shown bar rests on "idle" on the monitor under the pointer, 24 pixels above its
  // panel.
  warp_pointer(500, 300);
  ASSERT_TRUE(off_loop(app, [&] { bar->set_state(VoiceBarState::Hidden); }));
  EXPECT_EQ(bar->shown(), VoiceBarState::Idle);
  GtkWidget *window = nullptr;
  const auto takes_the_click = [&] {
    return app.pump_until([&] { return toplevel_under_pointer() == window; }, kWait);
  };
  const shell::Point on_first{(kMonitorWidth - 460) / 2, kMonitorHeight - kPanelHeight - (52 + 24)};
  ASSERT_TRUE(app.pump_until(
      [&] {
        window = shown_window_of_size(460, 52);
        return window && origin_of(window) == on_first;
      },
      kWait))
      << (window ? fmt::format("at {},{}", origin_of(window).x, origin_of(window).y)
                 : std::string("not shown"));
  // Away from the pill the whole window lets clicks through.
  EXPECT_TRUE(comes_to_shape(app, window, {}));

  // Idle, it follows the pointer to the other monitor.
  warp_pointer(kMonitorWidth + 500, 300);
  const shell::Point on_second{kMonitorWidth + on_first.x, kMonitorHeight - (52 + 24)};
  ASSERT_TRUE(app.pump_until([&] { return origin_of(window) == on_second; }, kWait))
      << fmt::format("at {},{}", origin_of(window).x, origin_of(window).y);

  // Over the idle pill (48 x 12 at the bottom centre) only the opened pill, 70.5 x 27 drawn,
  // takes clicks; the transparent rest of the window does not.
  warp_pointer(on_second.x + 230, on_second.y + 52 - 6);
  ASSERT_TRUE(comes_to_shape(app, window, {{194, 25, 72, 27}}));
  EXPECT_TRUE(takes_the_click());
  warp_pointer(on_second.x + 20, on_second.y + 30);
  EXPECT_NE(toplevel_under_pointer(), window);
  EXPECT_TRUE(comes_to_shape(app, window, {}));

  // Recording: the wider pill takes clicks once the pointer is over it (here by its right
  // end, clear of the rounded corners, which are not drawn), and the bar stays put although
  // the pointer goes to the other monitor.
  ASSERT_TRUE(off_loop(app, [&] { bar->set_state(VoiceBarState::Recording); }));
  warp_pointer(on_second.x + 230 + 60, on_second.y + 52 - 13);
  ASSERT_TRUE(comes_to_shape(app, window, {{167, 25, 126, 27}}));
  EXPECT_TRUE(takes_the_click());
  warp_pointer(500, 300);
  ASSERT_TRUE(comes_to_shape(app, window, {}));
  EXPECT_EQ(origin_of(window), on_second);

  watch.request_stop();
  watch.join();
}

// The pointer moved as a mouse moves it (through the input devices, unlike a warp), on a
// connection of our own.
void move_mouse(int x, int y) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

void set_panel_height(int height) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return;
  long area[4] = {0, 0, 2 * kMonitorWidth, kMonitorHeight - height};
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char *>(area), 4);
  XSync(display, False);
  XCloseDisplay(display);
}

// As the program runs it: the watch sleeps until the server tells it the pointer moved or a
// work area changed, and still takes an idle bar along, opens its pill under the pointer and
// moves it above a panel that grew while the pointer stood still.
TEST(VoiceBarWindow, FollowsThePointerAndTheWorkAreaFromTheServersNotices) {
  if (auto lit = light_two_monitors(); !lit)
    GTEST_SKIP() << "two monitors cannot be set up here (" << lit.error().message
                 << "); run under tests/support/with_two_monitors.sh";
  auto hosted = start_hosted_shell();
  if (!hosted) GTEST_SKIP() << hosted.error().message;
  GtkShell &app = *hosted->shell;
  ASSERT_TRUE(app.hide_window("main"));

  auto [sender, receiver] = make_channel<dictation::DictationEvent>();
  auto bar =
      std::make_shared<dictation::VoiceBar>(dictation::make_shell_bar_window(*hosted->host, app),
                                            dictation::make_hold_timers(), nullptr, true);
  std::jthread watch =
      dictation::watch_voice_bar(bar, sender, platform::linux_backend::make_x11_pointer_watch);

  move_mouse(500, 300);
  ASSERT_TRUE(off_loop(app, [&] { bar->set_state(VoiceBarState::Hidden); }));
  GtkWidget *window = nullptr;
  const shell::Point on_first{(kMonitorWidth - 460) / 2, kMonitorHeight - kPanelHeight - (52 + 24)};
  ASSERT_TRUE(app.pump_until(
      [&] {
        window = shown_window_of_size(460, 52);
        return window && origin_of(window) == on_first;
      },
      kWait));
  EXPECT_TRUE(comes_to_shape(app, window, {}));

  move_mouse(kMonitorWidth + 500, 300);
  const shell::Point on_second{kMonitorWidth + on_first.x, kMonitorHeight - (52 + 24)};
  ASSERT_TRUE(app.pump_until([&] { return origin_of(window) == on_second; }, kWait))
      << fmt::format("at {},{}", origin_of(window).x, origin_of(window).y);

  move_mouse(on_second.x + 230, on_second.y + 52 - 6);
  ASSERT_TRUE(comes_to_shape(app, window, {{194, 25, 72, 27}}));
  move_mouse(on_second.x + 20, on_second.y + 30);
  ASSERT_TRUE(comes_to_shape(app, window, {}));

  move_mouse(500, 300);
  ASSERT_TRUE(app.pump_until([&] { return origin_of(window) == on_first; }, kWait));
  set_panel_height(2 * kPanelHeight);
  const shell::Point above_taller{on_first.x, kMonitorHeight - 2 * kPanelHeight - (52 + 24)};
  ASSERT_TRUE(app.pump_until([&] { return origin_of(window) == above_taller; }, kWait))
      << fmt::format("at {},{}", origin_of(window).x, origin_of(window).y);

  watch.request_stop();
  watch.join();
}

// The listener of "voice-bar-unpasted-close" and the command that turns "show the bar always"
// on run on the loop's own thread: their window reads are made there at once, so the bar that
// falls back from the tall "unpasted" card to "idle" sits at the bottom centre again, not where
// the card's top edge was.
TEST(VoiceBarWindow, TheLoopsOwnCallsPlaceTheBar) {
  auto hosted = start_hosted_shell();
  if (!hosted) GTEST_SKIP() << hosted.error().message;
  GtkShell &app = *hosted->shell;
  ASSERT_TRUE(app.hide_window("main"));
  auto monitors = app.monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const shell::Rect work = monitors->front().work_area;
  const auto bottom_centre = [&](int height) {
    return shell::Point{work.x + (work.width - 460) / 2, work.y + work.height - (height + 24)};
  };
  auto bar =
      std::make_shared<dictation::VoiceBar>(dictation::make_shell_bar_window(*hosted->host, app),
                                            dictation::make_hold_timers(), nullptr, false);
  GtkWidget *window = nullptr;
  const auto comes_to = [&](int height) {
    return app.pump_until(
        [&] {
          window = shown_window_of_size(460, height);
          return window && origin_of(window) == bottom_centre(height);
        },
        kWait);
  };
  const auto where = [&] {
    return window ? fmt::format("at {},{}", origin_of(window).x, origin_of(window).y)
                  : std::string("not shown");
  };
  struct Case {
    const char *name;
    std::function<void()> on_loop;
  };
  const Case cases[] = {
      {"always shown", [&] { bar->apply_show_always(true); }},
      {"the card closed", [&] { bar->dismiss_notice(VoiceBarState::Unpasted); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(off_loop(app, [&] { bar->show_unpasted("the text"); }));
    ASSERT_TRUE(comes_to(150)) << where();
    c.on_loop();
    EXPECT_EQ(bar->shown(), VoiceBarState::Idle);
    EXPECT_TRUE(comes_to(52)) << where();
  }
}

// The desktop as the X server holds it: the root window's pixels, read back with GetImage.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb; // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

Screenshot take_screenshot() {
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  gdk_display_sync(gdk_display_get_default());
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  Screenshot shot{root.width, root.height, {}};
  XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, root.width, root.height,
                            AllPlanes, ZPixmap);
  if (!image) return {};
  shot.rgb.resize(static_cast<std::size_t>(root.width) * root.height);
  for (int y = 0; y < root.height; ++y)
    for (int x = 0; x < root.width; ++x)
      shot.rgb[static_cast<std::size_t>(y) * root.width + x] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return shot;
}

void save_png(const Screenshot &shot, const std::filesystem::path &file) {
  std::vector<guchar> bytes;
  for (std::uint32_t p : shot.rgb)
    bytes.insert(bytes.end(), {static_cast<guchar>(p >> 16), static_cast<guchar>(p >> 8),
                               static_cast<guchar>(p)});
  GdkPixbuf *pixbuf =
      gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height,
                               shot.width * 3, nullptr, nullptr);
  std::filesystem::create_directories(file.parent_path());
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// The part of the screenshot around the bar, to look at closely.
Screenshot crop(const Screenshot &shot, shell::Rect area) {
  Screenshot out{area.width, area.height, {}};
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x)
      out.rgb.push_back(x >= 0 && y >= 0 && x < shot.width && y < shot.height ? shot.at(x, y) : 0);
  return out;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        tolerance)
      return false;
  return true;
}

// A box the page draws in the bar's window, its corners rounded.
struct Drawn {
  shell::Rect box;
  double radius = 0;
};

// Whether the pixel's centre lies within `slack` of the rounded box.
bool inside_drawn(double px, double py, const Drawn &drawn, double slack) {
  const shell::Rect &pill = drawn.box;
  const double r = std::min({drawn.radius, pill.width / 2.0, pill.height / 2.0});
  const double cx = std::clamp(px, pill.x + r, pill.x + pill.width - r);
  const double cy = std::clamp(py, pill.y + r, pill.y + pill.height - r);
  return std::hypot(px - cx, py - cy) <= r + slack;
}

// What the screenshot shows over the bar's window: whether its drawing is there, and how many
// pixels outside it (beyond the one pixel of its soft edge) are not the window beneath.
struct BarPixels {
  bool pill_drawn = false;
  int covered_outside = 0;
  int black_outside = 0;
  int light_inside = 0;
};
BarPixels read_bar(const Screenshot &shot, shell::Point at, int height, const Drawn &drawn,
                   std::uint32_t beneath) {
  BarPixels out;
  if (shot.rgb.empty()) return out;
  const shell::Rect &pill = drawn.box;
  const std::uint32_t centre = shot.at(at.x + pill.x + pill.width / 2, at.y + pill.y + 2);
  out.pill_drawn = !near(centre, beneath, 40);
  for (int y = pill.y; y < pill.y + pill.height; ++y)
    for (int x = pill.x; x < pill.x + pill.width; ++x) {
      const std::uint32_t p = shot.at(at.x + x, at.y + y);
      if (((p >> 16) & 0xff) > 150 && ((p >> 8) & 0xff) > 150 && (p & 0xff) > 150)
        ++out.light_inside;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 460; ++x) {
      if (inside_drawn(x + 0.5, y + 0.5, drawn, 1.0)) continue;
      const std::uint32_t p = shot.at(at.x + x, at.y + y);
      if (!near(p, beneath, 8)) ++out.covered_outside;
      if (near(p, 0x000000, 24)) ++out.black_outside;
    }
  return out;
}

// Xvfb runs no compositing manager: the bar's see-through window would be painted black where
// its page draws nothing, so it is cut to the pill the page reports, over a bright window.
TEST(VoiceBarWindow, WithoutACompositorOnlyThePillCoversTheWindowBeneath) {
  auto hosted = start_hosted_shell();
  if (!hosted) GTEST_SKIP() << hosted.error().message;
  GtkShell &app = *hosted->shell;
  ASSERT_TRUE(app.hide_window("main"));
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));

  // A bright window across the whole desktop, beneath everything.
  constexpr std::uint32_t kBright = 0x33dd66;
  Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window root = DefaultRootWindow(display);
  XWindowAttributes root_size{};
  XGetWindowAttributes(display, root, &root_size);
  XSetWindowAttributes plain{};
  plain.background_pixel = kBright;
  plain.override_redirect = True;
  const Window bright =
      XCreateWindow(display, root, 0, 0, root_size.width, root_size.height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &plain);
  XMapWindow(display, bright);
  XLowerWindow(display, bright);
  XSync(display, False);

  auto [sender, receiver] = make_channel<dictation::DictationEvent>();
  auto bar =
      std::make_shared<dictation::VoiceBar>(dictation::make_shell_bar_window(*hosted->host, app),
                                            dictation::make_hold_timers(), nullptr, false);
  (void)dictation::listen_to_voice_bar(app, bar, sender, nullptr);

  struct Case {
    const char *name;
    std::function<void()> show;
    int height;                     // of the window
    std::optional<shell::Rect> box; // as the page draws it; none: read from the page
    const char *selector;           // what the page draws
    double radius;
    bool marks; // white marks on it (buttons, the wave, text), once painted
  };
  const Case cases[] = {
      {"recording", [&] { bar->set_state(VoiceBarState::Recording); }, 52,
       shell::Rect{167, 25, 126, 27}, ".pill", 13.5, true},
      {"idle", [&] { bar->set_state(VoiceBarState::Idle); }, 52, shell::Rect{206, 40, 48, 12},
       ".pill", 6, false},
      // The tall card of a text that could not be pasted: the largest see-through window.
      {"unpasted", [&] { bar->show_unpasted("The text the field would not take."); }, 150,
       std::nullopt, ".unpasted-card", 14, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(off_loop(app, c.show));
    GtkWidget *window = nullptr;
    ASSERT_TRUE(app.pump_until(
        [&] {
          window = shown_window_of_size(460, c.height);
          return window != nullptr;
        },
        kWait));
    const std::string drawn_now = fmt::format(
        "document.querySelector('.voicebar[data-state=\"{}\"] {}')", c.name, c.selector);
    // The page lays the card out again once its view has the window's new height: a box read
    // before that is where the card was in the shorter window.
    ASSERT_TRUE(wait_for_page(app, "voicebar",
                              fmt::format("window.innerHeight === {} && {}", c.height, drawn_now)));
    Drawn drawn{c.box.value_or(shell::Rect{}), c.radius};
    if (!c.box) {
      auto read = evaluate(app, "voicebar",
                           "const r = " + drawn_now +
                               ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height];");
      ASSERT_TRUE(read && read->is_array() && read->size() == 4);
      const auto at = [&](int i) { return (*read)[i].get<double>(); };
      drawn.box = {static_cast<int>(std::floor(at(0))), static_cast<int>(std::floor(at(1))),
                   static_cast<int>(std::ceil(at(2))), static_cast<int>(std::ceil(at(3)))};
    }
    Screenshot shot;
    BarPixels seen;
    const bool clean = app.pump_until(
        [&] {
          shot = take_screenshot();
          seen = read_bar(shot, origin_of(window), c.height, drawn, kBright);
          return seen.pill_drawn && seen.covered_outside == 0 && (seen.light_inside > 0) == c.marks;
        },
        kWait);
    const std::filesystem::path folder = TESSALY_SCREENSHOT_DIR;
    save_png(shot, folder / fmt::format("voicebar-no-compositor-{}.png", c.name));
    const shell::Point at = origin_of(window);
    if (!shot.rgb.empty())
      save_png(crop(shot, {at.x - 20, at.y - 20, 500, c.height + 40}),
               folder / fmt::format("voicebar-no-compositor-{}-close.png", c.name));
    EXPECT_TRUE(clean) << "drawn: " << seen.pill_drawn << ", " << seen.light_inside
                       << " white pixel(s) on it; outside it " << seen.covered_outside
                       << " pixel(s) hide the window beneath, " << seen.black_outside
                       << " of them black";
  }
  XDestroyWindow(display, bright);
  XSync(display, False);
}

} // namespace
} // namespace tessaly
