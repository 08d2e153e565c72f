// Speed of the notes database at a heavy user's size: listing and opening notes of a database
// of 5,000 notes with 200 transcript lines each, and the migration of a 200 MB version-9 file
// (backup copy, to-do back-fill, final VACUUM). The databases are generated once per run in a
// temporary folder. The list runs against its anchor, a bare loop of the same statement on the
// same SQLite (prepare, step every row, read every column), and the ratio is printed; that
// statement runs beside the same rows with every note's lines counted, the list's cost before
// the counts were kept.
#include "bench/ratio.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/schema.h"
#include "src/store/notes/speaker_counts.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <unistd.h>

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr int kNotes = 5000;
constexpr int kSegments = 200;

// The temporary folder of this run, removed at exit.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / fmt::format("tessaly-bench-{}", ::getpid());
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
} bench_folder;

const fs::path &bench_dir() {
  return bench_folder.path;
}

void check(const Status &status) {
  if (!status) {
    fmt::print(stderr, "bench: {}\n", status.error().message);
    std::abort();
  }
}

// Notes with outputs and `line_bytes` of text per transcript line.
void fill(db::Connection &db, int line_bytes) {
  check(db.exec("BEGIN"));
  auto note = *db.prepare("INSERT INTO notes (id, title, started_at, duration_s, status) "
                          "VALUES (?1, ?2, ?3, 3600, 'ready')");
  auto outputs = *db.prepare(
      "INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, "
      "highlights, generated_at) VALUES (?1, ?2, '[\"Ship it\"]', ?3, '[]', "
      "'[{\"at_ms\":1000,\"text\":\"Agreed\"}]', 1)");
  auto segment = *db.prepare("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)");
  std::mt19937 random(7);
  const std::string words = "we should ship the roadmap draft before the review on friday ";
  std::string line;
  while (line.size() < static_cast<std::size_t>(line_bytes))
    line += words;
  line.resize(static_cast<std::size_t>(line_bytes));
  for (int n = 1; n <= kNotes; ++n) {
    note.reset();
    check(note.bind_all(n, fmt::format("Meeting {}", n),
                        std::int64_t{1'700'000'000'000} + std::int64_t{n} * 3'600'000));
    check(note.run());
    outputs.reset();
    check(outputs.bind_all(n, R"(["Roadmap agreed","Budget reviewed","Hiring plan"])",
                           fmt::format(R"([{{"text":"Send deck {}","owner":"Ann","due":"Friday"}},)"
                                       R"({{"text":"Book room","owner":"me"}}])",
                                       n)));
    check(outputs.run());
    for (int s = 0; s < kSegments; ++s) {
      segment.reset();
      const bool mic = random() % 3 == 0;
      check(segment.bind_all(n, mic ? "mic" : "system", std::int64_t{s} * 5000,
                             std::int64_t{s} * 5000 + 4000, line));
      check(segment.run());
    }
  }
  check(db.exec("COMMIT"));
}

db::Connection &listing_db() {
  static db::Connection db = [] {
    auto opened = open_notes_db((bench_dir() / "list.db").string());
    check(opened ? Status{} : tl::unexpected(opened.error()));
    fill(*opened, 60);
    check(opened->exec("UPDATE segments SET speaker = abs(random()) % 4 WHERE stream = 'system'"));
    // As the desktop's first list after those writes does.
    check(store_missing_speaker_counts(*opened));
    return std::move(*opened);
  }();
  return db;
}

void BM_ListNotes(benchmark::State &state) {
  auto &db = listing_db();
  for (auto _ : state) {
    auto listed = list_notes(db);
    benchmark::DoNotOptimize(listed);
  }
  state.SetLabel(fmt::format("{} notes x {} lines", kNotes, kSegments));
}
BENCHMARK(BM_ListNotes)->Unit(benchmark::kMillisecond);

// A statement of the list stepped and read with nothing of ours around it.
void step_bare(benchmark::State &state, const std::string &sql) {
  sqlite3 *db = listing_db().handle();
  std::size_t bytes = 0;
  for (auto _ : state) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (sqlite3_column_type(statement, column) == SQLITE_TEXT)
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        else
          bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, column));
      }
      ++rows;
    }
    if (sqlite3_finalize(statement) != SQLITE_OK || rows != kNotes) std::abort();
  }
  benchmark::DoNotOptimize(bytes);
}

// The listing's own statement.
void BM_ListNotesBareSql(benchmark::State &state) {
  step_bare(state, note_summary_select("ORDER BY n.started_at DESC", "n.started_at DESC"));
}
BENCHMARK(BM_ListNotesBareSql)->Unit(benchmark::kMillisecond);

// The same rows with every note's lines counted, as the list read them before the counts were
// stored: what the stored counts save.
void BM_ListNotesCountingLinesBareSql(benchmark::State &state) {
  std::string sql = note_summary_select("ORDER BY n.started_at DESC", "n.started_at DESC");
  const auto at = sql.find(kSpeakerCountOfNote);
  if (at == std::string::npos) std::abort();
  sql.replace(at, kSpeakerCountOfNote.size(),
              "(SELECT COUNT(DISTINCT CASE WHEN s.stream = 'mic' THEN 0 ELSE "
              "COALESCE(s.speaker, -1) END) FROM segments s WHERE s.note_id = n.id)");
  step_bare(state, sql);
}
BENCHMARK(BM_ListNotesCountingLinesBareSql)->Unit(benchmark::kMillisecond);

void BM_GetNote(benchmark::State &state) {
  auto &db = listing_db();
  std::mt19937 random(3);
  for (auto _ : state) {
    auto note = get_note(db, 1 + static_cast<int>(random() % kNotes));
    benchmark::DoNotOptimize(note);
  }
}
BENCHMARK(BM_GetNote)->Unit(benchmark::kMicrosecond);

void BM_MigrateVersion9File(benchmark::State &state) {
  const fs::path source = bench_dir() / "v9-source.db";
  {
    auto db = db::Connection::open(source.string(), db::OpenMode::ReadWriteCreate);
    check(migrate_notes_schema(*db, 9));
    fill(*db, 135);
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path path = bench_dir() / "notes.db";
    fs::remove(path.string() + ".bak-9");
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto db = open_notes_db(path.string());
    check(db ? Status{} : tl::unexpected(db.error()));
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_MigrateVersion9File)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace tessaly::store

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(
      argc, argv,
      {{"BM_ListNotes", "BM_ListNotesBareSql"},
       {"BM_ListNotesBareSql", "BM_ListNotesCountingLinesBareSql"}},
      9);
}
