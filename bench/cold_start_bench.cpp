// A cold start as the user waits for it: from the launch of the process to the first frame with
// text in its window, read from the X server (the screen's own pixels, not the page's account of
// its painting). The program ("tessaly") and the anchor, a bare WebKitGTK window showing the same
// first frame as a static page (tessaly_bare_webkit_window), are started the same way, with the
// same environment, in strict turns (bench/pairs.h); each round gives a ratio, and the median of
// those is printed with both medians. Each program runs in a home folder of its own (HOME, with
// the XDG folders at their defaults inside it).
// - By default every launch after the first of each finds its files in place (a second start):
//   the first of each is run once outside the figures.
// - With --fresh, every launch of either gets a new empty home: the program's first start
//   (folders, databases, settings, first-start writes) and WebKit's, for both.
// - With --meetings, the program's home holds a "notes.db" of 5,000 meetings with 200 lines
//   each, and the time runs until the meetings list's rows are on the screen (a frame with many
//   lines of text), beside the bare window showing a static list of 50 meetings: first starts
//   (a new home each launch, the file copied in) and then second starts.
// With --footprint, each is started and left idle instead, and its process tree is read: every
// process with its resident and proportional set size, and the count of WebKit's web processes.
//   tessaly_cold_start_bench [--fresh | --meetings] [rounds]   (default 15; or --rounds N)
//   (TESSALY_BENCH_NOTES_DB=FILE: --meetings makes its "notes.db" there once and keeps it)
//   tessaly_cold_start_bench --footprint [seconds]             (idle time before reading, 20)
// Needs a display and a session bus: run it under tests/support/on_private_bus.sh.
#include "bench/first_frame.h"
#include "bench/meetings_db.h"
#include "bench/pairs.h"
#include "src/app/startup.h"
#include "src/common/app_identity.h"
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
#include <fstream>
#include <functional>
#include <iterator>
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

// What a frame must show to count: any text (the first text), or the many lines of a list of
// meetings, which a page's header, menu and search field alone do not reach.
enum class Sight { Text, List };
constexpr int kListLines = 10;
constexpr int kMenuWidth = 200;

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

  // Waits until a window of process `pid` shows `sight`; the instant it was seen.
  std::optional<Clock::time_point> first_sight(pid_t pid, Sight sight, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    drain(); // what was drawn before the launch
    while (Clock::now() < deadline) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) ::poll(&fd, 1, 50);
      if (!drain()) continue;
      if (window_showing(pid, sight)) return Clock::now();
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

  bool window_showing(pid_t pid, Sight sight) {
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
      // A list's lines are counted beside the window's page menu, whose entries are lines too.
      const TextSeen seen = text_seen(image, sight == Sight::Text ? 0 : kMenuWidth);
      found = sight == Sight::Text ? seen.rows >= 8 : seen.lines >= kListLines;
      XDestroyImage(image);
    }
    if (children) XFree(children);
    return found;
  }

  // Text, told apart from a plain fill, panels and borders: rows crossed by many sharp changes of
  // brightness, as a line of letters makes and an edge does not; the runs of such rows are the
  // lines of text.
  struct TextSeen {
    int rows = 0;
    int lines = 0;
  };
  static TextSeen text_seen(XImage *image, int from_x) {
    TextSeen seen;
    bool in_line = false;
    for (int y = 0; y < image->height; ++y) {
      int changes = 0, before = -1;
      for (int x = from_x; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const int luma =
            static_cast<int>((((p >> 16) & 0xff) * 3 + ((p >> 8) & 0xff) * 6 + (p & 0xff)) / 10);
        if (before >= 0 && std::abs(luma - before) >= 48) ++changes;
        before = luma;
      }
      const bool text = changes >= 6;
      if (text) ++seen.rows;
      if (text && !in_line) ++seen.lines;
      in_line = text;
    }
    return seen;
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

// A home folder for the launches that follow: HOME, with the XDG folders at their defaults in it
// (the program's data and settings, WebKit's caches), as a user's own.
void use_home(const std::filesystem::path &home) {
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char *name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    ::unsetenv(name);
}

// Launch to `sight`, in milliseconds; the process is ended after it, `linger` later.
double launch_ms(XScreen &screen, const Program &program, Sight sight,
                 std::chrono::milliseconds linger = {}) {
  testing::ChildLaunch quiet{.errors = "/dev/null", .quiet = true};
  const auto launched = Clock::now();
  testing::ChildProcess child(program.argv, quiet);
  const auto seen = screen.first_sight(child.pid(), sight, std::chrono::seconds(60));
  std::this_thread::sleep_for(linger);
  child.kill(SIGTERM);
  child.wait();
  if (!seen)
    stop(program.name + " showed " + (sight == Sight::Text ? "no text" : "no list") +
         " within 60 s");
  return std::chrono::duration<double, std::milli>(*seen - launched).count();
}

void footprint(XScreen &screen, const Program &program, std::chrono::seconds idle) {
  testing::ChildLaunch quiet{.errors = "/dev/null", .quiet = true};
  testing::ChildProcess child(program.argv, quiet);
  if (!screen.first_sight(child.pid(), Sight::Text, std::chrono::seconds(60)))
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

// One side of a pair: its program, what it waits for, and what its home holds at each launch.
struct Side {
  Program program;
  Sight sight = Sight::Text;
  std::function<void(const std::filesystem::path &home)> furnish = {};
};

// Rounds of both sides, each launch in a new empty home (furnished first), removed after it.
void first_starts(XScreen &screen, const std::filesystem::path &folder, int rounds,
                  const Side &ours, const Side &bare, const bench::Pair &names) {
  int launches = 0;
  const auto in_new_home = [&](const Side &side) {
    const std::filesystem::path home = folder / ("home-" + std::to_string(launches++));
    use_home(home);
    if (side.furnish) side.furnish(home);
    const double ms = launch_ms(screen, side.program, side.sight);
    // What a web process of the ended program still writes as it goes is no reason to stop.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return ms / 1e3;
  };
  bench::print_load("before");
  std::vector<double> our_s, bare_s;
  bench::alternate(
      rounds, [&] { return in_new_home(ours); }, [&] { return in_new_home(bare); }, our_s, bare_s);
  bench::print_load("after");
  bench::print_rounds(names, our_s, bare_s);
}

// Rounds of both sides in one home each, which the first launch of each, outside the figures,
// has already used: long enough for what a page keeps between starts (its last theme, which
// lets the next start draw its first frame at once) to be written.
void second_starts(XScreen &screen, const std::filesystem::path &folder, int rounds,
                   const Side &ours, const Side &bare, const bench::Pair &names) {
  const auto home_of = [&](const Side &side, const char *name) {
    const std::filesystem::path home = folder / name;
    use_home(home);
    if (side.furnish) side.furnish(home);
    launch_ms(screen, side.program, side.sight, std::chrono::seconds(5));
    return home;
  };
  const std::filesystem::path our_home = home_of(ours, "home-ours");
  const std::filesystem::path bare_home = home_of(bare, "home-bare");
  const auto in_home = [&](const Side &side, const std::filesystem::path &home) {
    use_home(home);
    return launch_ms(screen, side.program, side.sight) / 1e3;
  };
  bench::print_load("before");
  std::vector<double> our_s, bare_s;
  bench::alternate(
      rounds, [&] { return in_home(ours, our_home); }, [&] { return in_home(bare, bare_home); },
      our_s, bare_s);
  bench::print_load("after");
  bench::print_rounds(names, our_s, bare_s);
}

// The first-frame page with its meetings list filled with `rows` meetings, as a static page.
std::filesystem::path write_list_page(const std::filesystem::path &first_frame, int rows) {
  std::ifstream in(first_frame, std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string list;
  for (int i = 0; i < rows; ++i)
    list += "<li class=\"meeting-row\"><a href=\"#\" class=\"title\">Meeting " +
            std::to_string(bench::kMeetings - i) +
            "</a><span class=\"muted\">Nov 14, 2023 · 3 min</span></li>";
  constexpr std::string_view kList = "<p class=\"loading\" aria-busy=\"true\">Loading…</p>";
  const std::size_t at = html.find(kList);
  if (at == std::string::npos) stop("the first frame has no meetings list to fill");
  html.replace(at, kList.size(),
               "<ul class=\"list meetings\" aria-label=\"Meetings\">" + list + "</ul>");
  const std::filesystem::path page = first_frame.parent_path() / "list.html";
  std::ofstream(page, std::ios::binary) << html;
  return page;
}

} // namespace

int main(int argc, char **argv) {
  const int given_rounds = bench::take_rounds(argc, argv, 0);
  const std::string_view mode = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
  const bool moded = !mode.empty();
  if (moded && mode != "--footprint" && mode != "--fresh" && mode != "--meetings")
    stop("unknown mode " + std::string(mode));
  const int number =
      argc > 1 + moded ? std::atoi(argv[1 + moded]) : (given_rounds > 1 ? given_rounds : 0);
  // WebKit's sandbox cannot start as root (CI containers); both programs run without it then.
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  testing::TempDir dir;
  // A runtime folder of its own: the program's single-instance socket lives there, so another
  // copy running on this machine does not take the launches over.
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  use_home(dir.path() / "home");
  auto context = app::build_context_on_big_stack(shell::embedded_front_end());
  if (!context) stop(context.error().message);
  const auto page = bench::write_first_frame_page(*context, dir.path() / "first-frame");
  if (!page) stop("the built page has no script to take out");

  XScreen screen;
  const Program ours{"tessaly", {TESSALY_EXE}};
  const Program bare{"bare WebKitGTK window", {TESSALY_BARE_WINDOW_EXE, page->string()}};
  if (mode == "--footprint") {
    const auto idle = std::chrono::seconds(number > 0 ? number : 20);
    footprint(screen, ours, idle);
    footprint(screen, bare, idle);
    return 0;
  }

  const int rounds = number > 0 ? number : 15;
  if (mode == "--fresh") {
    first_starts(screen, dir.path(), rounds, {.program = ours}, {.program = bare},
                 {"tessaly, first start in a new home, launch to first text on screen",
                  "bare WebKitGTK window, same first frame, same launch"});
  } else if (mode == "--meetings") {
    constexpr int kLines = 200;
    // Making the file takes a minute or two: TESSALY_BENCH_NOTES_DB names one to make once and
    // keep for the next runs.
    const char *kept = std::getenv("TESSALY_BENCH_NOTES_DB");
    const std::filesystem::path made = kept ? kept : dir.path() / "made" / "notes.db";
    if (!std::filesystem::exists(made)) {
      bench::make_meetings_db(made, kLines);
      // Meetings held and finished, as a user's file has them: none is still recording, which
      // the next start would close and finish again.
      auto db = store::open_notes_db(made.string());
      if (!db ||
          !db->exec("UPDATE notes SET status = 'ready', ended_at = started_at + " +
                    std::to_string(kLines * 1000) + ", duration_s = " + std::to_string(kLines)))
        stop("the meetings could not be marked finished");
    }
    std::printf("notes.db of %d meetings with %d lines each: %.0f MiB\n", bench::kMeetings, kLines,
                std::filesystem::file_size(made) / 1048576.0);
    const auto with_notes = [&](const std::filesystem::path &home) {
      const auto folder = home / ".local/share" / std::string(kAppIdentifier);
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(made, folder / "notes.db");
    };
    const Side list_ours{.program = ours, .sight = Sight::List, .furnish = with_notes};
    const Side list_bare{
        .program = {bare.name, {TESSALY_BARE_WINDOW_EXE, write_list_page(*page, 50).string()}},
        .sight = Sight::List};
    first_starts(screen, dir.path(), rounds, list_ours, list_bare,
                 {"tessaly, first start with 5,000 meetings x 200 lines, launch to the list",
                  "bare WebKitGTK window, static 50-row list, same launch"});
    second_starts(screen, dir.path(), rounds, list_ours, list_bare,
                  {"tessaly, second start with 5,000 meetings x 200 lines, launch to the list",
                   "bare WebKitGTK window, static 50-row list, same launch"});
  } else {
    second_starts(screen, dir.path(), rounds, {.program = ours}, {.program = bare},
                  {"tessaly, launch to first text on screen",
                   "bare WebKitGTK window, same first frame, same launch"});
  }
}
