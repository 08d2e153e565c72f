// Costs of the cloud client's hot paths: a performance line (written and filtered out), a
// metric turned into its event JSON, the edit statistics of a long line, and one request to a
// loopback server on a pooled connection versus a new one.
#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric.h"
#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "tests/support/http_server.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace tessaly;

// Google Benchmark calls each registered function, possibly several times with growing iteration
// counts, and times just the `for (auto _ : state)` loop, so what stands before or after that loop
// stays out of the figure. The log line goes to this sink, which adds up message lengths and does
// no I/O, so no disk or terminal cost is counted. The two request benchmarks share the same server
// setup and differ in where the client is made: before the loop or inside it.
struct CountingSink : LogSink {
  std::size_t bytes = 0;
  void write(const LogRecord &record) override { bytes += record.message.size(); }
};

void BM_PerfLine(benchmark::State &state) {
  auto sink = std::make_shared<CountingSink>();
  auto previous = set_log_sink(sink);
  for (auto _ : state) {
    tessaly::cloud::perf::log_perf("notes_chunk", {{"them", std::uint64_t{1}},
                                                   {"audio_ms", std::uint64_t{2400}},
                                                   {"asr_ms", std::chrono::microseconds(183'400)},
                                                   {"rtf_milli", std::uint64_t{76}},
                                                   {"lock_ms", std::chrono::microseconds(20)},
                                                   {"queue_ms", std::uint64_t{3}}});
  }
  benchmark::DoNotOptimize(sink->bytes);
  // The sink is process-wide, so without this the benchmarks that run later would log into the
  // counting one.
  set_log_sink(previous);
}
BENCHMARK(BM_PerfLine);

void BM_PerfLineFilteredOut(benchmark::State &state) {
  for (auto _ : state) {
    // Trace-level records are dropped by the filter; this is the price of the check alone.
    benchmark::DoNotOptimize(log_filter_admits(LogLevel::Trace, tessaly::cloud::perf::kPerfTarget));
  }
}
BENCHMARK(BM_PerfLineFilteredOut);

void BM_MetricToJson(benchmark::State &state) {
  // Built once outside the loop: the figure covers the conversion to an event and its
  // serialization together.
  const cloud::Metric metric = tessaly::cloud::metric::NotesStream{
      cloud::MetricStream::System, 3'600'000, 0.21, 900, 2400, 4};
  for (auto _ : state) {
    benchmark::DoNotOptimize(cloud::serialize_analytics_event(
        cloud::metric_to_analytics_event(metric, "parakeet", "cpu_only")));
  }
}
BENCHMARK(BM_MetricToJson);

void BM_TranscriptEditStats(benchmark::State &state) {
  std::string before, after;
  for (int i = 0; i < state.range(0); ++i) {
    before += "word" + std::to_string(i) + " ";
    // Every tenth word differs, starting with word 0: of 40 words, 0, 10, 20 and 30 become
    // "changed". Both texts keep the same word count.
    after += (i % 10 == 0 ? "changed" : "word" + std::to_string(i)) + " ";
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(cloud::transcript_edit_stats(before, after, 400));
}
// Ten times the words in the second run shows how the cost grows with length.
BENCHMARK(BM_TranscriptEditStats)->Arg(40)->Arg(400);

void BM_RequestPooled(benchmark::State &state) {
  tessaly::testing::TestHttpServer server;
  tessaly::testing::ScriptedReply reply;
  reply.body = "{}";
  server.reply("POST", "/v1/notes/polish", reply);
  // One client serves all iterations, so its connection can be reused from one request to the
  // next.
  auto api = tessaly::cloud::api::new_api_at(server.base_url(), "");
  tessaly::cloud::api::set_cloud_enabled(*api, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tessaly::cloud::api::post_with_note_id(*api, "t", "/v1/notes/polish", 1, {}));
  }
}
BENCHMARK(BM_RequestPooled)->Unit(benchmark::kMicrosecond);

void BM_RequestNewConnection(benchmark::State &state) {
  tessaly::testing::TestHttpServer server;
  tessaly::testing::ScriptedReply reply;
  reply.body = "{}";
  server.reply("POST", "/v1/notes/polish", reply);
  for (auto _ : state) {
    // A new client per iteration has no earlier connection to reuse; its construction and enabling
    // are timed along with the request.
    auto api = tessaly::cloud::api::new_api_at(server.base_url(), "");
    tessaly::cloud::api::set_cloud_enabled(*api, true);
    benchmark::DoNotOptimize(
        tessaly::cloud::api::post_with_note_id(*api, "t", "/v1/notes/polish", 1, {}));
  }
}
BENCHMARK(BM_RequestNewConnection)->Unit(benchmark::kMicrosecond);

} // namespace
