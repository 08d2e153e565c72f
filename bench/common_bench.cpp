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

} // namespace
} // namespace tessaly
