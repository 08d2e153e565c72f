// Tool-server round trips on a database of 5,000 meetings: one JSON-RPC line in, one reply out,
// with the settings read and "notes.db" opened afresh, as every real call does. The files are
// made once per run in this run's own temporary folder, which goes when the program ends.
#include "bench/meetings_db.h"
#include "src/mcp/dispatcher.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace tessaly::mcp {
namespace {

struct MeetingsFiles {
  testing::TempDir dir;
  McpPaths paths{dir / "notes.db", dir / "settings.json"};
  MeetingsFiles() {
    std::ofstream(paths.settings) << R"({"aiAppsEnabled": true})";
    bench::make_meetings_db(paths.notes_db);
  }
};

const McpPaths &meetings_database() {
  static const MeetingsFiles files;
  return files.paths;
}

void BM_ListMeetings(benchmark::State &state) {
  const McpPaths &paths = meetings_database();
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings","arguments":{"limit":50}}})";
  for (auto _ : state)
    benchmark::DoNotOptimize(handle_mcp_message(paths, line));
}
BENCHMARK(BM_ListMeetings)->Unit(benchmark::kMillisecond);

void BM_SearchMeetings(benchmark::State &state) {
  const McpPaths &paths = meetings_database();
  // A word only the transcripts hold, so the search reads segments.
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"roadmap","limit":10}}})";
  for (auto _ : state)
    benchmark::DoNotOptimize(handle_mcp_message(paths, line));
}
BENCHMARK(BM_SearchMeetings)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly::mcp
