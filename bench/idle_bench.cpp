// The program at rest: the whole program started as a user starts it, and beside it a bare
// WebKitGTK window showing one page (this same executable with "--bare-window"), each on a
// private X server (Xvfb) and session bus, with a HOME of its own, and both on one private sound
// server (a PulseAudio daemon with a microphone nobody records from, as on a desktop at rest).
// After the settling time (20 s) each is left alone for the span (60 s); the CPU time of its whole
// process tree (the web processes included) over the span, and its resident memory (RSS and PSS
// from smaps_rollup, summed over the tree, the mean of a sample every 10 s) are printed with their
// ratio to the bare window's. The two are started together and measured over the same span, so the
// machine's load weighs on both alike; the load average is printed at the start and the end of each
// span. Each process's own share is printed too, so the web processes' part can be told from the
// program's, and the program's busiest threads by name, so what it does at rest can be told.
// With "--served-models yes" the program is the loopback build, whose download host (served here)
// has its voice models, so it rests with its voice ready as a set-up program does; without, it
// keeps trying a download host it cannot reach.
//   tessaly_idle_bench [--rounds N] [--settle S] [--span S] [--program PATH] [--served-models yes]
// Takes minutes: it is not one of the tests.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "bench/pairs.h"
#include "tests/program/loopback_key.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/pulse_daemon.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *kPage =
    "<!doctype html><html><body><h1>Notes</h1><p>Your meetings appear here.</p></body></html>";

int run_bare_window() {
  gtk_init(nullptr, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

struct Options {
  int rounds = 1;
  int settle_s = 20;
  int span_s = 60;
  std::string program = TESSALY_PROGRAM;
  // The program as a user has it set up: the build for the loopback download host, which serves
  // its voice models, so the voice becomes ready instead of trying the real host again and again.
  bool served_models = false;
};

// A child in a process group of its own, so the whole tree can be ended at once.
pid_t spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            int stdout_fd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  for (const auto &[name, value] : env)
    setenv(name.c_str(), value.c_str(), 1);
  const int quiet = open("/dev/null", O_WRONLY);
  dup2(stdout_fd >= 0 ? stdout_fd : quiet, STDOUT_FILENO);
  dup2(quiet, STDERR_FILENO);
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void end_group(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(100ms);
  }
  kill(-pid, SIGKILL);
  (void)waitpid(pid, nullptr, WNOHANG);
}

// The first line the child writes to the pipe (Xvfb's display number, the bus address).
std::string first_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

std::optional<std::string> read_file(const fs::path &path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Proc {
  pid_t pid;
  pid_t parent;
  std::string name;
  std::map<std::string, double> thread_s;         // each live thread's time on a processor
  std::map<std::string, std::string> thread_name; // each live thread's name, by id
};

std::optional<Proc> read_proc(pid_t pid) {
  auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  const auto open = stat->find('('), close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;)
    fields.push_back(f);
  if (fields.size() < 2) return std::nullopt; // state ppid ...
  // The run time of each thread from the scheduler, in nanoseconds: the clock ticks of "stat"
  // are too coarse for a process at rest.
  std::map<std::string, double> threads;
  std::map<std::string, std::string> names;
  std::error_code error;
  for (const auto &task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error))
    // A thread that ended while the list was read leaves an empty file behind.
    if (auto line = read_file(task.path() / "schedstat"); line && !line->empty()) {
      const auto tid = task.path().filename().string();
      threads[tid] = std::stod(*line) / 1e9;
      auto comm = read_file(task.path() / "comm").value_or("?");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      names[tid] = std::move(comm);
    }
  return Proc{pid, static_cast<pid_t>(std::stol(fields[1])),
              stat->substr(open + 1, close - open - 1), std::move(threads), std::move(names)};
}

std::vector<Proc> tree_of(pid_t root) {
  std::map<pid_t, Proc> all;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = read_proc(std::stoi(name))) all.emplace(p->pid, *p);
  }
  std::vector<Proc> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t at = todo.back();
    todo.pop_back();
    if (auto it = all.find(at); it != all.end()) out.push_back(it->second);
    for (const auto &[pid, p] : all)
      if (p.parent == at) todo.push_back(pid);
  }
  return out;
}

// Rss and Pss in KiB from smaps_rollup.
std::pair<double, double> memory_of(pid_t pid) {
  auto text = read_file(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
  double rss = 0, pss = 0;
  if (!text) return {0, 0};
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    double kib = 0;
    words >> key >> kib;
    if (key == "Rss:") rss = kib;
    if (key == "Pss:") pss = kib;
  }
  return {rss, pss};
}

struct Share {
  double cpu_s = 0, rss_mib = 0, pss_mib = 0;
};

struct Measured {
  Share total;
  std::map<std::string, Share> by_name; // the program, its web processes, ...
  // CPU seconds by process and thread name ("tessaly/tessaly-pulse"), summed over threads.
  std::map<std::string, double> by_thread;
};

// Measures from now over the span; the caller has waited the settling time.
Measured measure(pid_t root, const Options &options) {
  std::map<std::string, double> cpu_before; // by thread id
  for (const auto &p : tree_of(root))
    cpu_before.insert(p.thread_s.begin(), p.thread_s.end());

  Measured m;
  int samples = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(options.span_s);
  std::map<std::string, Share> memory_sum;
  for (auto next = start;; next += 10s) {
    std::this_thread::sleep_until(std::min(next, end));
    const bool last = std::chrono::steady_clock::now() >= end;
    if (!last || samples == 0) {
      ++samples;
      std::map<std::string, int> seen;
      for (const auto &p : tree_of(root)) {
        const auto [rss, pss] = memory_of(p.pid);
        auto &share = memory_sum[p.name + " #" + std::to_string(++seen[p.name])];
        share.rss_mib += rss / 1024;
        share.pss_mib += pss / 1024;
      }
    }
    if (last) break;
  }
  std::map<std::string, int> seen;
  for (const auto &p : tree_of(root)) {
    // Threads that ended during the span take their time with them.
    double used = 0;
    for (const auto &[tid, seconds] : p.thread_s) {
      const auto before = cpu_before.find(tid);
      const double thread_used = seconds - (before == cpu_before.end() ? 0.0 : before->second);
      used += thread_used;
      m.by_thread[p.name + "/" + p.thread_name.at(tid)] += thread_used;
    }
    m.by_name[p.name + " #" + std::to_string(++seen[p.name])].cpu_s += used;
  }
  for (auto &[name, share] : memory_sum) {
    m.by_name[name].rss_mib = share.rss_mib / samples;
    m.by_name[name].pss_mib = share.pss_mib / samples;
  }
  for (const auto &[name, share] : m.by_name) {
    m.total.cpu_s += share.cpu_s;
    m.total.rss_mib += share.rss_mib;
    m.total.pss_mib += share.pss_mib;
  }
  return m;
}

struct Session {
  pid_t xvfb = -1, bus = -1;
  std::string display, bus_address;
  fs::path home;
};

std::optional<Session> open_session(const std::string &tag) {
  Session s;
  char pattern[] = "/tmp/tessaly-idle-XXXXXX";
  if (!mkdtemp(pattern)) return std::nullopt;
  s.home = fs::path(pattern) / tag;
  fs::create_directories(s.home / "runtime");
  fs::permissions(s.home / "runtime", fs::perms::owner_all);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  s.xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                  "-nolisten", "tcp"},
                 {});
  close(fds[1]);
  s.display = ":" + first_line(fds[0]);
  close(fds[0]);
  if (s.display == ":") return std::nullopt;
  if (pipe(fds) != 0) return std::nullopt;
  s.bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, fds[1]);
  close(fds[1]);
  s.bus_address = first_line(fds[0]);
  close(fds[0]);
  if (s.bus_address.empty()) return std::nullopt;
  return s;
}

void close_session(Session &s) {
  if (s.bus > 0) end_group(s.bus);
  if (s.xvfb > 0) end_group(s.xvfb);
  std::error_code ignored;
  fs::remove_all(s.home.parent_path(), ignored);
}

struct Started {
  Session session;
  pid_t pid = -1;
};

std::optional<Started> start_one(const std::vector<std::string> &argv, const std::string &tag,
                                 const std::string &sound_server) {
  auto session = open_session(tag);
  if (!session) {
    std::fprintf(stderr, "idle bench: no X server or session bus for %s\n", tag.c_str());
    return std::nullopt;
  }
  const pid_t pid = spawn(argv, {{"HOME", session->home.string()},
                                 {"DISPLAY", session->display},
                                 {"DBUS_SESSION_BUS_ADDRESS", session->bus_address},
                                 {"XDG_RUNTIME_DIR", (session->home / "runtime").string()},
                                 {"XDG_CONFIG_HOME", (session->home / ".config").string()},
                                 {"XDG_DATA_HOME", (session->home / ".local/share").string()},
                                 {"XDG_CACHE_HOME", (session->home / ".cache").string()},
                                 {"GDK_BACKEND", "x11"},
                                 {"PULSE_SERVER", sound_server}});
  return Started{std::move(*session), pid};
}

void stop_one(Started &started) {
  end_group(started.pid);
  close_session(started.session);
}

void print(const char *label, const Measured &m) {
  std::printf("  %-12s cpu %7.3f s   rss %7.1f MiB   pss %7.1f MiB\n", label, m.total.cpu_s,
              m.total.rss_mib, m.total.pss_mib);
  for (const auto &[name, share] : m.by_name)
    std::printf("    %-28s cpu %7.3f s   rss %7.1f MiB   pss %7.1f MiB\n", name.c_str(),
                share.cpu_s, share.rss_mib, share.pss_mib);
}

// The threads that spent the most, busiest first.
void print_threads(const Measured &m, std::size_t count) {
  std::vector<std::pair<double, std::string>> busiest;
  for (const auto &[name, seconds] : m.by_thread)
    busiest.emplace_back(seconds, name);
  std::sort(busiest.rbegin(), busiest.rend());
  busiest.resize(std::min(busiest.size(), count));
  for (const auto &[seconds, name] : busiest)
    std::printf("      thread %-34s cpu %7.3f s\n", name.c_str(), seconds);
}

double ratio(double a, double b) {
  return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return run_bare_window();
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds")
      options.rounds = std::atoi(argv[i + 1]);
    else if (flag == "--settle")
      options.settle_s = std::atoi(argv[i + 1]);
    else if (flag == "--span")
      options.span_s = std::atoi(argv[i + 1]);
    else if (flag == "--program")
      options.program = argv[i + 1];
    else if (flag == "--served-models")
      options.served_models = std::strcmp(argv[i + 1], "yes") == 0;
    else {
      std::fprintf(stderr, "idle bench: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (std::getenv("TESSALY_SOURCE_DIR") == nullptr)
    ::setenv("TESSALY_SOURCE_DIR", TESSALY_SOURCE_ROOT, 1);
  tessaly::testing::PulseDaemon sound;
  std::optional<tessaly::recognition::voice_model::testing::ModelHost> models;
  if (options.served_models) {
    const std::string_view base = TESSALY_TEST_DOWNLOADS_BASE_URL;
    models.emplace(
        std::stoi(std::string(base.substr(base.rfind(':') + 1))),
        tessaly::recognition::voice_model::testing::TestKey(tessaly::testing::kLoopbackKeySeed));
    models->add_scripted_voice();
    models->publish();
    if (options.program == TESSALY_PROGRAM) options.program = TESSALY_LOOPBACK_PROGRAM;
  }
  std::printf("idle: %d s after start, over %d s, whole process tree%s\n", options.settle_s,
              options.span_s, options.served_models ? ", voice models served" : "");
  for (int round = 1; round <= options.rounds; ++round) {
    auto started_program = start_one({options.program}, "program", sound.server());
    auto started_bare = start_one({self, "--bare-window"}, "bare", sound.server());
    if (!started_program || !started_bare) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(options.settle_s));
    std::printf("round %d\n", round);
    tessaly::bench::print_load("at the span's start");
    std::optional<Measured> program, bare;
    {
      std::thread beside([&] { bare = measure(started_bare->pid, options); });
      program = measure(started_program->pid, options);
      beside.join();
    }
    tessaly::bench::print_load("at the span's end");
    stop_one(*started_program);
    stop_one(*started_bare);
    print("program", *program);
    print_threads(*program, 8);
    print("bare window", *bare);
    print_threads(*bare, 4);
    std::printf("  ratio        cpu %.2fx   rss %.2fx   pss %.2fx\n",
                ratio(program->total.cpu_s, bare->total.cpu_s),
                ratio(program->total.rss_mib, bare->total.rss_mib),
                ratio(program->total.pss_mib, bare->total.pss_mib));
    std::fflush(stdout);
  }
  return 0;
}
