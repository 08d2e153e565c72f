// A cold start as the user waits for it: from the launch of the process to the first frame with
// text in its window, read from the X server (the screen's own pixels, not the page's account of
// its painting). The program ("tessaly") and the anchor, a bare WebKitGTK window showing the same
// first frame as a static page (tessaly_bare_webkit_window), are started the same way, with the
// same environment, in strict turns (bench/pairs.h); each round gives a ratio, and the median of
// those is printed with both medians. Every launch after the first of each finds its files in place
// (a second launch): the first of each is run once outside the figures. With --footprint, each is
// started and left idle instead, and its process tree is read: every process with its resident and
// proportional set size, and the count of WebKit's web processes.
//   tessaly_cold_start_bench [rounds]                 (default 15; or --rounds N)
//   tessaly_cold_start_bench --footprint [seconds]    (idle time before reading, default 20)
// Needs a display and a session bus: run it under tests/support/on_private_bus.sh.
#include "bench/first_frame.h"
#include "bench/pairs.h"
#include "src/app/startup.h"
#include "src/shell/front_end.h"
#include "tests/support/child_process.h"
#include "tests/support/process_tree.h"
#include "tests/support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

[[noreturn]] void stop(const std::string &why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

// The X server as the benchmark watches it: every drawing anywhere on the screen is reported
// (damage on the root window covers the windows on it), so a window is read only after it drew.
class XScreen {
public:
  XScreen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) stop("no display: run under xvfb-run");
    int error = 0;
    if (!XDamageQueryExtension(display_, &damage_event_, &error))
      stop("the X server has no damage extension");
    // A window may go between listing it and reading it (a program's window that closes): its
    // error is no reason to stop, the window is simply not read.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    root_ = DefaultRootWindow(display_);
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
  }
  ~XScreen() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
  }

  // Waits until a window of process `pid` shows text; the instant it was seen.
  std::optional<Clock::time_point> first_text(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    drain(); // what was drawn before the launch
    while (Clock::now() < deadline) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) ::poll(&fd, 1, 50);
      if (!drain()) continue;
      if (window_with_text(pid)) return Clock::now();
    }
    return std::nullopt;
  }

private:
  // Takes the queued events; whether anything was drawn.
  bool drain() {
    bool drawn = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == damage_event_ + XDamageNotify) drawn = true;
    }
    if (drawn) XDamageSubtract(display_, damage_, None, None);
    return drawn;
  }

  std::optional<unsigned long> window_pid(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr)
      return std::nullopt;
    std::optional<unsigned long> pid;
    if (format == 32 && count == 1) pid = *reinterpret_cast<unsigned long *>(data);
    XFree(data);
    return pid;
  }

  bool window_with_text(pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root_, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable ||
          a.width < 400 || a.height < 300 ||
          window_pid(children[i]) != static_cast<unsigned long>(pid))
        continue;
      XImage *image = XGetImage(display_, children[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap);
      if (!image) continue;
      found = shows_text(image);
      XDestroyImage(image);
    }
    if (children) XFree(children);
    return found;
  }

  // Text, told apart from a plain fill, panels and borders: rows crossed by many sharp changes of
  // brightness, as a line of letters makes and an edge does not.
  static bool shows_text(XImage *image) {
    int text_rows = 0;
    for (int y = 0; y < image->height; ++y) {
      int changes = 0, before = -1;
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const int luma =
            static_cast<int>((((p >> 16) & 0xff) * 3 + ((p >> 8) & 0xff) * 6 + (p & 0xff)) / 10);
        if (before >= 0 && std::abs(luma - before) >= 48) ++changes;
        before = luma;
      }
      if (changes >= 6) ++text_rows;
    }
    return text_rows >= 8;
  }

  Display *display_ = nullptr;
  Window root_ = 0;
  Damage damage_ = 0;
  int damage_event_ = 0;
  Atom pid_atom_ = None;
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
};

// Launch to first text, in milliseconds; the process is ended after it, `linger` later.
double cold_start_ms(XScreen &screen, const Program &program,
                     std::chrono::milliseconds linger = {}) {
  testing::ChildLaunch quiet{.errors = "/dev/null", .quiet = true};
  const auto launched = Clock::now();
  testing::ChildProcess child(program.argv, quiet);
  const auto seen = screen.first_text(child.pid(), std::chrono::seconds(60));
  std::this_thread::sleep_for(linger);
  child.kill(SIGTERM);
  child.wait();
  if (!seen) stop(program.name + " showed no text within 60 s");
  return std::chrono::duration<double, std::milli>(*seen - launched).count();
}

void footprint(XScreen &screen, const Program &program, std::chrono::seconds idle) {
  testing::ChildLaunch quiet{.errors = "/dev/null", .quiet = true};
  testing::ChildProcess child(program.argv, quiet);
  if (!screen.first_text(child.pid(), std::chrono::seconds(60)))
    stop(program.name + " showed no text within 60 s");
  std::this_thread::sleep_for(idle);
  long rss = 0, pss = 0;
  int web_processes = 0;
  std::printf("%s, %lld s after its first text:\n", program.name.c_str(),
              static_cast<long long>(idle.count()));
  for (const testing::ProcessInfo &p : testing::process_tree(child.pid())) {
    const long r = testing::process_kib(p.pid, "status", "VmRSS");
    const long k = testing::process_kib(p.pid, "smaps_rollup", "Pss");
    rss += r;
    pss += k;
    if (p.name == testing::kWebProcessName) ++web_processes;
    std::printf("  %-16s pid %-7d RSS %7.1f MiB  PSS %7.1f MiB\n", p.name.c_str(), p.pid,
                r / 1024.0, k / 1024.0);
  }
  std::printf("  total: RSS %.1f MiB, PSS %.1f MiB; web processes: %d\n", rss / 1024.0,
              pss / 1024.0, web_processes);
  child.kill(SIGTERM);
  child.wait();
}

} // namespace

int main(int argc, char **argv) {
  const int given_rounds = bench::take_rounds(argc, argv, 0);
  const bool footprint_mode = argc > 1 && std::string_view(argv[1]) == "--footprint";
  const int number = argc > 1 + footprint_mode ? std::atoi(argv[1 + footprint_mode])
                                               : (given_rounds > 1 ? given_rounds : 0);
  // WebKit's sandbox cannot start as root (CI containers); both programs run without it then.
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  testing::TempDir dir;
  testing::ScopedDataFolders folders(dir.path());
  // A runtime folder of its own: the program's single-instance socket lives there, so another
  // copy running on this machine does not take the launches over.
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto context = app::build_context_on_big_stack(shell::embedded_front_end());
  if (!context) stop(context.error().message);
  const auto page = bench::write_first_frame_page(*context, dir.path() / "first-frame");
  if (!page) stop("the built page has no script to take out");

  XScreen screen;
  const Program ours{"tessaly", {TESSALY_EXE}};
  const Program bare{"bare WebKitGTK window", {TESSALY_BARE_WINDOW_EXE, page->string()}};
  if (footprint_mode) {
    const auto idle = std::chrono::seconds(number > 0 ? number : 20);
    footprint(screen, ours, idle);
    footprint(screen, bare, idle);
    return 0;
  }

  const int rounds = number > 0 ? number : 15;
  // The session before: long enough for what a page keeps between starts (its last theme, which
  // lets the next start draw its first frame at once) to be written.
  cold_start_ms(screen, ours, std::chrono::seconds(5));
  cold_start_ms(screen, bare, std::chrono::seconds(5));
  bench::print_load("before");
  std::vector<double> our_s, bare_s;
  bench::alternate(
      rounds, [&] { return cold_start_ms(screen, ours) / 1e3; },
      [&] { return cold_start_ms(screen, bare) / 1e3; }, our_s, bare_s);
  bench::print_load("after");
  bench::print_rounds({"tessaly, launch to first text on screen",
                       "bare WebKitGTK window, same first frame, same launch"},
                      our_s, bare_s);
}
