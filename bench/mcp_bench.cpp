// Tool-server round trips on a database of 5,000 meetings: one JSON-RPC line in, one reply out,
// with the settings read and "notes.db" opened afresh, as every real call does.
#include "src/mcp/dispatcher.h"
#include "src/notes_store/notes.h"
#include "src/notes_store/schema.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessaly::mcp {
namespace {

namespace fs = std::filesystem;

const McpPaths& meetings_database() {
  static const McpPaths paths = [] {
    const fs::path dir = fs::temp_directory_path() / "tessaly-mcp-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    McpPaths made{dir / "notes.db", dir / "settings.json"};
    std::ofstream(made.settings) << R"({"aiAppsEnabled": true})";
    auto db = notes_store::open_notes_db(made.notes_db.string());
    if (!db) std::abort();
    (void)db->exec("BEGIN");
    for (int i = 0; i < 5000; ++i) {
      const auto id = notes_store::insert_note(*db, "Meeting " + std::to_string(i),
                                               1'700'000'000'000 + i * 3'600'000LL);
      if (!id) std::abort();
      for (int s = 0; s < 20; ++s) {
        (void)notes_store::insert_segment(*db, *id, s % 2 ? "system" : "mic", s * 1000, s * 1000 + 900,
                                          "we talked about the roadmap and the budget " +
                                              std::to_string(s),
                                          1.0f);
      }
    }
    (void)db->exec("COMMIT");
    return made;
  }();
  return paths;
}

void BM_ListMeetings(benchmark::State& state) {
  const McpPaths& paths = meetings_database();
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings","arguments":{"limit":50}}})";
  for (auto _ : state) benchmark::DoNotOptimize(handle_mcp_message(paths, line));
}
BENCHMARK(BM_ListMeetings)->Unit(benchmark::kMillisecond);

void BM_SearchMeetings(benchmark::State& state) {
  const McpPaths& paths = meetings_database();
  // A word only the transcripts hold, so the search reads segments.
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"roadmap","limit":10}}})";
  for (auto _ : state) benchmark::DoNotOptimize(handle_mcp_message(paths, line));
}
BENCHMARK(BM_SearchMeetings)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly::mcp
