// The call code's two looks at the desktop, each beside the same questions asked bare in a loop.
// The watcher's tick (`call_watch_tick`): the process list from /proc and, as a meeting
// application runs, the programs recording from a microphone; bare, /proc read with readdir and
// readlink and the sound server's source and source-output lists on a connection made once.
// The recording start's look for the call application's window (`call_app_window_process`):
// the visible titled windows and the process list once each; bare, the window list with each
// window's attributes, title, state and pid through Xlib, and /proc read again. Each pair runs
// in the same run, interleaved. The scene is built first: a private PulseAudio daemon with two
// recordings open, and a screenful of titled windows. Run under an X server, e.g.
//   xvfb-run -a build/tessaly_call_probe_bench
#include "bench/ratio.h"
#include "src/platform/linux/proc_processes.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/recording/call/participants.h"
#include "src/recording/call/state.h"
#include "src/recording/call/watcher.h"
#include "tests/support/pulse_daemon.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>
#undef Status
#undef None

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessaly;

// The machine's process table with one meeting application added, so that every tick asks
// the sound server who records from the microphone.
class WithMeetingApp final : public platform::ProcessTable {
public:
  // Adds a process named "zoom" with pid 1 to the real list, whatever the machine is running. The
  // cost of reading /proc stays in the measurement.
  std::vector<platform::ProcessEntry> list() override {
    auto entries = real_->list();
    entries.push_back({"zoom", 1});
    return entries;
  }

private:
  std::shared_ptr<platform::ProcessTable> real_ =
      platform::linux_backend::make_proc_process_table();
};

// What main prepares for the benchmark functions, which receive nothing but their State and so
// reach it through the pointer below. That pointer is set only while the benchmarks run. main
// fills the members by position, so their order matters.
struct Scene {
  std::shared_ptr<platform::ProcessTable> processes;
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<platform::DesktopWindows> windows;
  std::string server;
};
Scene *scene = nullptr;

void BM_WatchTick(benchmark::State &state) {
  tessaly::recording::call::CallWatchInputs inputs;
  inputs.processes = std::make_shared<WithMeetingApp>();
  inputs.audio = scene->audio;
  inputs.recording_active = [] { return false; };
  tessaly::recording::call::CallWatch watch;
  // main opens the two recordings in this same process, so its pid is what lets the watch set them
  // aside.
  watch.own_pid = static_cast<std::uint32_t>(::getpid());
  for (auto _ : state) {
    tessaly::recording::call::call_watch_tick(watch, inputs);
    benchmark::DoNotOptimize(watch);
  }
  // This process's own recordings are all the microphone has: no call is ever found.
  if (watch.call_app) state.SkipWithError("a call was detected");
}

void BM_FindCallWindowProcess(benchmark::State &state) {
  tessaly::recording::call::CallDesktop desktop;
  desktop.windows = scene->windows;
  desktop.processes = scene->processes;
  for (auto _ : state) {
    // The windows main opens are titled "Window 0 — a document" and so on, so none of them names
    // the application asked for.
    auto pid = tessaly::recording::call::call_app_window_process(desktop, "Zoom");
    benchmark::DoNotOptimize(pid);
  }
}

// ---- the bare side ----

std::string bare_name(const std::string &dir) {
  // Tries three sources in turn. The exe link can't be read for kernel threads or, without the
  // rights, for other users' processes. The command line's first argument comes next, and it is
  // empty for kernel threads. The comm name is last.
  char link[4096];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof link - 1);
  std::string path;
  if (n > 0) {
    // readlink adds no terminating zero, so the length it returns decides where the path ends.
    path.assign(link, static_cast<std::size_t>(n));
  } else {
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    std::getline(cmdline, path, '\0');
    if (path.empty()) {
      std::ifstream comm(dir + "/comm");
      std::getline(comm, path);
      // Returned uncut, as a kernel thread's name may itself contain a slash, such as
      // "kworker/0:1".
      return path;
    }
  }
  const auto slash = path.rfind('/');
  // For "/usr/bin/zoom" the last slash is at 8, so the name starts at 9: "zoom".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::pair<std::string, unsigned>> bare_processes() {
  std::vector<std::pair<std::string, unsigned>> out;
  DIR *proc = ::opendir("/proc");
  while (dirent *entry = ::readdir(proc)) {
    char *end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    // Keeps only entries that are digits to the end: "self" stops at its first letter and is
    // passed over, "1234" is read whole.
    if (*end != '\0' || end == entry->d_name) continue;
    out.emplace_back(bare_name(std::string("/proc/") + entry->d_name), pid);
  }
  ::closedir(proc);
  return out;
}

// Holds one connection to the sound server, run by PulseAudio's own thread. The callbacks run on
// that thread and signal the loop; the benchmark's thread waits for the signal with the loop's
// lock held.
struct BarePulse {
  pa_threaded_mainloop *loop = nullptr;
  pa_context *context = nullptr;

  explicit BarePulse(const std::string &server) {
    loop = pa_threaded_mainloop_new();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "bench");
    pa_context_set_state_callback(
        context,
        [](pa_context *, void *l) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(l), 0);
        },
        loop);
    pa_context_connect(context, server.c_str(), PA_CONTEXT_NOFLAGS, nullptr);
    // Locked before the thread starts, so no state change can slip in between the test and the
    // wait. The wait gives the lock up while it sleeps.
    pa_threaded_mainloop_lock(loop);
    pa_threaded_mainloop_start(loop);
    // The first condition also ends the wait when the connection fails, which would otherwise
    // never become ready.
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
           pa_context_get_state(context) != PA_CONTEXT_READY)
      pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_unlock(loop);
  }
  ~BarePulse() {
    // The thread is stopped first, without the lock held, as PulseAudio requires. After that no
    // callback can run while the context is taken down.
    pa_threaded_mainloop_stop(loop);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }

  // Call with the loop's lock held. A wake-up may be for one list entry only, so the operation's
  // state is tested again each time. Takes over the caller's reference to the operation and drops
  // it.
  void await(pa_operation *operation) {
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
  }

  // The sources (which are monitors) and the source outputs with their binary and pid.
  std::size_t recording_programs() {
    // Lives on this function's stack and is written by the callbacks. That holds because await()
    // returns only once the operation is no longer running.
    struct Seen {
      pa_threaded_mainloop *loop;
      std::vector<std::pair<unsigned, bool>> sources;
      std::vector<std::pair<std::string, std::string>> outputs;
    } seen{loop, {}, {}};
    pa_threaded_mainloop_lock(loop);
    await(pa_context_get_source_info_list(
        context,
        [](pa_context *, const pa_source_info *info, int eol, void *data) {
          auto *s = static_cast<Seen *>(data);
          // The callback comes once per source and once more at the end with eol set and no info,
          // which is not an entry.
          if (eol == 0 && info != nullptr)
            s->sources.emplace_back(info->index, info->monitor_of_sink != PA_INVALID_INDEX);
          pa_threaded_mainloop_signal(s->loop, 0);
        },
        &seen));
    await(pa_context_get_source_output_info_list(
        context,
        [](pa_context *, const pa_source_output_info *info, int eol, void *data) {
          auto *s = static_cast<Seen *>(data);
          if (eol == 0 && info != nullptr) {
            // A client need not set these properties, and the lookup then gives null, which a
            // std::string can't be built from.
            const char *binary =
                pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            const char *pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            s->outputs.emplace_back(binary ? binary : "", pid ? pid : "");
          }
          pa_threaded_mainloop_signal(s->loop, 0);
        },
        &seen));
    pa_threaded_mainloop_unlock(loop);
    return seen.sources.size() + seen.outputs.size();
  }
};

// The display is declared first because every atom below is looked up through it. main has already
// checked that a display can be opened.
struct BareX {
  Display *d = XOpenDisplay(nullptr);
  Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom pid = XInternAtom(d, "_NET_WM_PID", False);
  ~BareX() { XCloseDisplay(d); }

  // Fetches one property, frees it and returns its number of items, or 0 if it is missing or of
  // another type. The length counts 32-bit units, so 2048 asks for up to 8,192 bytes.
  std::size_t read(Window w, Atom property, Atom type, long length) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(d, w, property, 0, length, False, type, &actual, &format, &count, &after,
                       &data);
    if (data != nullptr) XFree(data);
    return count;
  }

  std::size_t titled_windows() {
    const Window root = DefaultRootWindow(d);
    // Read for its cost alone: the windows looked at below come from the root's children.
    read(root, client_list, XA_WINDOW, 1 << 16);
    Window parent = 0, unused = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, root, &unused, &parent, &children, &n);
    std::size_t titled = 0;
    for (unsigned int i = 0; i < n; ++i) {
      // A window can disappear after it was listed, and its attributes then can't be had. Unmapped
      // windows and override-redirect ones, such as menus and tooltips, are passed over too.
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(d, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable || attributes.override_redirect)
        continue;
      // The older WM_NAME is asked for only when _NET_WM_NAME is empty, so a window with the newer
      // title costs one request fewer.
      if (read(children[i], name, utf8, 2048) == 0 &&
          read(children[i], XA_WM_NAME, AnyPropertyType, 2048) == 0)
        continue;
      read(children[i], state, XA_ATOM, 64);
      read(children[i], pid, XA_CARDINAL, 1);
      ++titled;
    }
    if (children != nullptr) XFree(children);
    return titled;
  }
};

void BM_BareTick(benchmark::State &state) {
  // Connected before the loop, so only the two list requests are timed and not the connection.
  BarePulse pulse(scene->server);
  std::size_t seen = 0;
  for (auto _ : state) {
    auto processes = bare_processes();
    // Matches the entry WithMeetingApp adds, so both sides handle a list with one extra process.
    processes.emplace_back("zoom", 1);
    seen = processes.size() + pulse.recording_programs();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["items"] = static_cast<double>(seen);
}

void BM_BareWindowsAndProcesses(benchmark::State &state) {
  BareX x;
  std::size_t seen = 0;
  for (auto _ : state) {
    seen = x.titled_windows() + bare_processes().size();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["items"] = static_cast<double>(seen);
}

BENCHMARK(BM_WatchTick);
BENCHMARK(BM_BareTick);
BENCHMARK(BM_FindCallWindowProcess);
BENCHMARK(BM_BareWindowsAndProcesses);

// A screenful of titled windows with pids, as a desktop with a few programs open has.
std::vector<Window> open_windows(Display *d, int count) {
  std::vector<Window> out;
  for (int i = 0; i < count; ++i) {
    const Window w =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 10 * i, 10 * i, 300, 200, 0, 0, 0);
    const std::string title = "Window " + std::to_string(i) + " — a document";
    // Format 8 counts in bytes, so the title's byte size is passed. The dash takes three bytes in
    // UTF-8.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.data()),
                    static_cast<int>(title.size()));
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so an int here
    // would be read past its end.
    const long pid = 1000 + i;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XMapWindow(d, w);
    out.push_back(w);
  }
  // Waits until the server has handled every request, so the windows are mapped before the
  // benchmarks ask over connections of their own.
  XSync(d, False);
  return out;
}

} // namespace

int main(int argc, char **argv) {
  // This connection stays open until the benchmarks are done, as the server destroys the windows
  // made over it when it closes.
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "call probe bench: no X display (run it under xvfb-run)\n");
    return 1;
  }
  if (std::getenv("TESSALY_SOURCE_DIR") == nullptr)
    ::setenv("TESSALY_SOURCE_DIR", TESSALY_SOURCE_ROOT, 1);
  // Declared before the audio system and the recordings, so it is destroyed after them and they
  // close while the server still runs.
  testing::PulseDaemon daemon;
  auto audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  const platform::CaptureCallbacks discard{[](auto, auto) {}, [](const std::string &) {}};
  // Both handles are kept to the end of main, which gives the daemon two source outputs to list on
  // each tick. The captured audio goes to callbacks that do nothing.
  auto mic = audio->open_input(testing::PulseDaemon::kMic, discard);
  auto loopback = audio->open_loopback(testing::PulseDaemon::kSpeakers, discard);
  if (!mic || !loopback) {
    std::fprintf(stderr, "call probe bench: the recordings did not open\n");
    return 1;
  }
  const auto windows = open_windows(display, 20);
  Scene s{platform::linux_backend::make_proc_process_table(), audio,
          platform::linux_backend::make_x11_desktop_windows(), daemon.server()};
  // Points at a local of main, so it is valid only during the run below and is cleared right after
  // it.
  scene = &s;
  const int status = tessaly::bench::run_with_ratios(
      argc, argv,
      {{"BM_WatchTick", "BM_BareTick"}, {"BM_FindCallWindowProcess", "BM_BareWindowsAndProcesses"}},
      5, tessaly::bench::Others::None);
  scene = nullptr;
  XCloseDisplay(display);
  return status;
}
