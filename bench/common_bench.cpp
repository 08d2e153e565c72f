#include "src/common/channel.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace tessaly {
namespace {

void BM_ChannelSendReceive(benchmark::State &state) {
  auto [tx, rx] = make_channel<int>();
  for (auto _ : state) {
    tx.send(1);
    benchmark::DoNotOptimize(rx.recv());
  }
}
BENCHMARK(BM_ChannelSendReceive);

void BM_FormatLogLine(benchmark::State &state) {
  const LogField fields[] = {{"t_ms", "1234"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        format_log_line({std::chrono::system_clock::now(), LogLevel::Info, "brevant_desktop::notes",
                         "notes: segment stored", fields},
                        false));
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_StrictJsonParse(benchmark::State &state) {
  std::string text = R"({"items":[)";
  for (int i = 0; i < 200; ++i)
    text += (i ? "," : "") + std::string(R"({"id":1,"text":"a to-do","done":false,"w":0.5})");
  text += "]}";
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_json_strict(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictJsonParse);

std::string wide_object(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// One object of N members read by the reader that keeps their order: the fitted complexity it
// prints must stay linear (the object's own insert searched every member before each new one,
// and a million members never finished). Beside it, the same text read by the library's own
// reader into its sorted map, which never searched linearly.
template <class Read> void wide_object_read(benchmark::State &state, Read read) {
  const auto members = static_cast<std::size_t>(state.range(0));
  const std::string text = wide_object(members);
  for (auto _ : state)
    benchmark::DoNotOptimize(read(text));
  state.SetComplexityN(static_cast<std::int64_t>(members));
}
void BM_OrderedJsonWideObject(benchmark::State &state) {
  wide_object_read(state, [](const std::string &text) { return parse_ordered_json_strict(text); });
}
void BM_SortedMapJsonWideObject(benchmark::State &state) {
  wide_object_read(state, [](const std::string &text) { return nlohmann::json::parse(text); });
}
BENCHMARK(BM_OrderedJsonWideObject)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SortedMapJsonWideObject)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
} // namespace tessaly
