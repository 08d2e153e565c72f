// What a desktop shortcut bound to "tessaly --dictate=press" costs from the start of the
// command to its exit, once the running instance has taken the key: the executable started
// against a running instance (the benchmark holds the claim and takes the starts), beside a
// bare process start and exit, the least any command the desktop runs can cost.
#include "src/common/app_identity.h"
#include "src/platform/linux/socket_instance.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <variant>

namespace {

using namespace tessaly;

void BM_DictateCommandHandedToTheRunningInstance(benchmark::State &state) {
  testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  testing::ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path().string());
  auto instances = platform::linux_backend::make_socket_instance(
      {.folder = runtime.path(), .name = std::string(kAppIdentifier)});
  auto claimed = instances->claim({.arguments = {"tessaly"}, .working_folder = {}});
  if (!claimed || !std::holds_alternative<std::unique_ptr<platform::InstanceClaim>>(*claimed)) {
    state.SkipWithError("could not claim the instance");
    return;
  }
  auto &claim = std::get<std::unique_ptr<platform::InstanceClaim>>(*claimed);
  std::atomic<int> taken{0};
  claim->serve([&taken](platform::LaterStart) { ++taken; });
  for (auto _ : state) {
    testing::ChildProcess start({TESSALY_EXE, "--dictate=press"}, {.quiet = true});
    if (start.wait() != 0) {
      state.SkipWithError("the command did not hand its key over");
      break;
    }
  }
  state.counters["taken"] = taken.load();
}
BENCHMARK(BM_DictateCommandHandedToTheRunningInstance)->Unit(benchmark::kMillisecond);

void BM_BareProcessStart(benchmark::State &state) {
  for (auto _ : state) {
    testing::ChildProcess start({"/bin/true"}, {.quiet = true});
    if (start.wait() != 0) {
      state.SkipWithError("/bin/true failed");
      break;
    }
  }
}
BENCHMARK(BM_BareProcessStart)->Unit(benchmark::kMillisecond);

} // namespace
