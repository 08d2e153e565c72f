// Dispatch overhead: trivial commands through argument decoding, a permission check and the
// reply. The shell's real permission table is not part of this library, so a stand-in check
// (one lookup of "allow-{name with dashes}" among the calling window's grants) takes its place.
#include "src/commands/command_host.h"
#include "src/commands/dispatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace tessaly::commands {
namespace {

// Times command dispatch against a host that does next to nothing, so the figures reflect building
// the call, the permission lookup, `dispatch_command` and the reply. The host keeps one real piece
// of state, its state registry; its other methods return defaults or empty values at once. Two
// benchmarks send `set_try_it` in batches, one copying ready-made arguments and the other parsing
// them for each call. The last one sends a single unroutable name per iteration, with no host and
// no permission check.
class BenchHost final : public CommandHost {
public:
  StateRegistry &states() override { return states_; }
  Status emit(std::string_view, const Json &) override { return {}; }
  Status emit_to(std::string_view, std::string_view, const Json &) override { return {}; }
  // The task is dropped, never run, so a command that answers from a posted task would not get its
  // reply counted here.
  void post_to_main(UniqueFunction<void()>) override {}
  bool has_tray_icon(std::string_view) override { return false; }
  Status set_tray_icon_shown(std::string_view, bool) override { return {}; }
  bool has_window(std::string_view) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  Status show_window(std::string_view) override { return {}; }
  Status hide_window(std::string_view) override { return {}; }
  Result<bool> is_window_visible(std::string_view) override { return false; }
  Status focus_window(std::string_view) override { return {}; }
  Status center_window(std::string_view) override { return {}; }
  Status set_taskbar_entry(std::string_view, bool) override { return {}; }
  Status set_click_through(std::string_view, bool) override { return {}; }
  Status set_content_protected(std::string_view, bool) override { return {}; }
  Result<std::vector<ScreenMonitor>> monitors() override { return std::vector<ScreenMonitor>{}; }
  Result<ScreenRect> window_rect(std::string_view) override { return ScreenRect{}; }
  Status set_window_rect(std::string_view, const ScreenRect &) override { return {}; }
  Status build_overlay(std::string_view) override { return {}; }

private:
  // Lives as long as the host, which is made once per benchmark run, so whatever a command stores
  // here carries over to the following calls.
  StateRegistry states_;
};

// Stand-in for the shell's check against the window permission table.
bool allowed(const std::set<std::string, std::less<>> &grants, std::string_view command) {
  std::string permission = "allow-";
  permission.append(command);
  // The offset 6 is the length of "allow-", so just the command part is rewritten: "set_try_it"
  // gives "allow-set-try-it".
  std::replace(permission.begin() + 6, permission.end(), '_', '-');
  return grants.count(permission) != 0;
}

constexpr int kCallsPerRun = 10'000;

void dispatch_many(benchmark::State &state, const std::string &name, const Json &arguments) {
  auto host = std::make_shared<BenchHost>();
  const std::set<std::string, std::less<>> grants = {"allow-set-try-it", "allow-feedback-mail",
                                                     "allow-list-mics"};
  // The reply captures this by reference, so replies have to run before the function returns.
  std::size_t answered_bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerRun; ++i) {
      // Rebuilt for every call because dispatching moves it away; copying the name and arguments
      // is therefore part of the measured time.
      CommandCall call{.name = name,
                       .arguments = arguments,
                       .caller = {.window_label = "main", .app = host},
                       .reply = Reply([&answered_bytes](Answer answer) {
                         answered_bytes += answer.json.size();
                       })};
      // Has to come before the move below, since it reads the call's name. A refused name skips
      // dispatch yet still counts as an item, so a command benchmarked here needs its grant in the
      // set above.
      if (!allowed(grants, call.name)) continue;
      benchmark::DoNotOptimize(dispatch_command(std::move(call)));
    }
  }
  benchmark::DoNotOptimize(answered_bytes);
  // One iteration is a whole batch: 3 iterations report 30,000 items.
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

void BM_Dispatch10kSetTryIt(benchmark::State &state) {
  dispatch_many(state, "set_try_it", Json{{"open", true}});
}
BENCHMARK(BM_Dispatch10kSetTryIt)->Unit(benchmark::kMillisecond);

// The same with the payload parsed from the page's text on every call, as the shell does.
void BM_Dispatch10kSetTryItFromText(benchmark::State &state) {
  auto host = std::make_shared<BenchHost>();
  const std::set<std::string, std::less<>> grants = {"allow-set-try-it"};
  const std::string text = R"({"open":true})";
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerRun; ++i) {
      CommandCall call{.name = "set_try_it",
                       .arguments = Json::parse(text),
                       .caller = {.window_label = "main", .app = host},
                       .reply = Reply([](Answer answer) { benchmark::DoNotOptimize(answer); })};
      if (!allowed(grants, call.name)) continue;
      benchmark::DoNotOptimize(dispatch_command(std::move(call)));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}
BENCHMARK(BM_Dispatch10kSetTryItFromText)->Unit(benchmark::kMillisecond);

// Routing alone: a name of the catalogue's longest length that is not in it.
void BM_RouteUnknownName(benchmark::State &state) {
  // Differs from a plausible command name only in its last letter, so a comparison has to read to
  // the end to reject it.
  const std::string name = "install_downloaded_updatX";
  for (auto _ : state) {
    // Caller and reply are empty, so the name must stay unknown: a command that did route would
    // have no host to work with.
    CommandCall call{.name = name, .arguments = Json(), .caller = {}, .reply = {}};
    benchmark::DoNotOptimize(dispatch_command(std::move(call)));
  }
}
BENCHMARK(BM_RouteUnknownName);

} // namespace
} // namespace tessaly::commands
