// The call watcher at rest: the watcher thread with the real process table (/proc) and a real
// sound server (a private PulseAudio daemon; a stand-in meeting application among the processes
// makes every look that reads the processes read the programs on the microphone too) runs at its
// own period for the span (60 s), twice: first while nobody records from the microphone (the
// desktop at rest), then while another process records from it. The CPU time the process spent
// over each span is printed, whole and as a share of one core, with the number of times the
// process table was read, and the load. Takes two minutes: it is not one of the tests.
//   tessaly_call_watcher_bench [--span S]
#include "bench/pairs.h"
#include "src/platform/linux/proc_processes.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/recording/call/watcher.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_daemon.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;

// The real table with one meeting application added, so the microphone matters every look.
class WithMeetingApp final : public platform::ProcessTable {
public:
  std::vector<platform::ProcessEntry> list() override {
    auto entries = real_->list();
    entries.push_back({"zoom", 1});
    looks.fetch_add(1);
    return entries;
  }
  std::shared_ptr<platform::ProcessTable> real_ =
      platform::linux_backend::make_proc_process_table();
  std::atomic<int> looks{0};
};

double cpu_seconds() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const auto seconds = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

} // namespace

int main(int argc, char **argv) {
  int span_s = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--span") == 0) span_s = std::atoi(argv[i + 1]);
  if (std::getenv("TESSALY_SOURCE_DIR") == nullptr)
    ::setenv("TESSALY_SOURCE_DIR", TESSALY_SOURCE_ROOT, 1);

  testing::PulseDaemon daemon;
  const auto span = [&](const char *what) {
    auto processes = std::make_shared<WithMeetingApp>();
    tessaly::recording::call::CallWatchInputs inputs;
    inputs.state = std::make_shared<tessaly::recording::call::CallState>();
    inputs.processes = processes;
    inputs.audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
    inputs.recording_active = [] { return false; };
    tessaly::bench::print_load("before");
    const double before = cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    {
      auto watcher = tessaly::recording::call::watch_for_calls(std::move(inputs));
      std::this_thread::sleep_for(std::chrono::seconds(span_s));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double used = cpu_seconds() - before;
    std::printf("call watcher, %s: %d process-table reads, %.1f ms of CPU over %.1f s (%.3f %% "
                "of one core)\n",
                what, processes->looks.load(), used * 1000.0, wall, used / wall * 100.0);
    std::fflush(stdout);
  };
  span("no microphone recorded");
  {
    // Recorded by another process, so this one spends nothing on the audio itself.
    testing::ChildProcess recorder({"pacat", "--record", "--server=" + daemon.server(),
                                    std::string("--device=") + testing::PulseDaemon::kMic},
                                   {.quiet = true});
    span("another program recording the microphone");
  }
  return 0;
}
