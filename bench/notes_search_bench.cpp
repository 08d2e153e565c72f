// Speed of the readers built on the notes database at a heavy user's size: the transcript
// paragraphs of a 3-hour meeting (3,000 lines), the history's paged search and the hourly purge
// over 100,000 dictations (in memory), and search across everything over 5,000 notes, 5,000
// to-dos and 100,000 dictations in real files (knowledge search stubbed), against its anchor:
// the same three queries written in plain SQL with SQLite's own lower(), run on the same files
// with our SQLite in a bare loop; and the same pair over 50,000 meetings of 20 lines each, for a
// text in every summary and for one in nothing. Search across everything matches meetings by
// their titles and summary points lower-cased by the full Unicode mapping, not by a LIKE over
// their lines (those it reaches through the knowledge base's word search), so no trigram index of
// lines answers its rows; SQLite's ASCII lower() gives the same rows on these ASCII texts.
#include "bench/bare_sqlite.h"
#include "bench/ratio.h"
#include "src/common/unicode_text.h"
#include "src/store/history/history.h"
#include "src/store/notes/markdown.h"
#include "src/store/notes/schema.h"
#include "src/store/search/search.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fmt/format.h>

namespace tessaly {
namespace {

constexpr int kLines = 3000;
constexpr int kNotes = 5000;
constexpr int kTodos = 5000;
constexpr int kDictations = 100000;
constexpr int kHeavyNotes = 50000;
constexpr int kHeavyLines = 20;

using bench::must;
using bench::open_read_only;

std::vector<store::TranscriptLine> meeting_lines() {
  static const char *texts[] = {"so we should look at the.",
                                "Budget for next quarter",
                                "and then we go to",
                                "Paris in May.",
                                "Really?",
                                "yes it's fine."};
  std::vector<store::TranscriptLine> lines;
  for (int i = 0; i < kLines; ++i) {
    store::TranscriptLine line;
    line.stream = i % 7 < 4 ? "mic" : "system";
    line.speaker = i % 7 < 4 ? std::nullopt : std::optional<std::int64_t>(i % 3);
    line.start_ms = i * 3500;
    line.end_ms = line.start_ms + 3000;
    line.text = texts[i % 6];
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_TranscriptParagraphs(benchmark::State &state) {
  const auto lines = meeting_lines();
  for (auto _ : state)
    benchmark::DoNotOptimize(store::transcript_paragraphs(lines));
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TranscriptParagraphs)->Unit(benchmark::kMillisecond);

class NoKnowledge final : public store::search::KnowledgeBase {
public:
  Result<std::vector<store::search::PassageHit>>
  search_passages(const store::search::PassageQuery &) override {
    return std::vector<store::search::PassageHit>{};
  }
  Status delete_note_passages(std::int64_t) override { return {}; }
  Result<bool> is_imported_document(std::int64_t) override { return false; }
};

// `notes` meetings, each with its outputs and, past the first size, `lines` transcript lines
// (which search across everything reaches only through the knowledge base, so they only make the
// file a heavy user's), and the to-dos.
void fill_notes(db::Connection &db, int notes, int lines) {
  must(db.exec("BEGIN"));
  for (int i = 1; i <= notes; ++i) {
    must(
        db.execute("INSERT INTO notes (id, title, started_at, status) VALUES (?1, ?2, ?1, 'ready')",
                   i, fmt::format("Weekly sync {} with the design team", i)));
    must(db.execute("INSERT INTO note_outputs (note_id, summary, decisions, action_items, "
                    "open_questions, highlights, generated_at) VALUES (?1, ?2, '[]', '[]', '[]', "
                    "'[]', 0)",
                    i,
                    R"(["We agreed on the plan","Ana shows the mock-ups","Ship after review"])"));
    for (int s = 0; s < lines; ++s)
      must(db.execute(
          "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, "
          "confidence) VALUES (?1, 'mic', ?2, ?2 + 900, ?3, 1.0)",
          i, s * 1000,
          fmt::format("we talked about the roadmap and the budget {} of item {}", s, i)));
  }
  for (int i = 1; i <= kTodos; ++i)
    must(db.execute("INSERT INTO todos (text, position, origin, created_at) VALUES (?1, ?2, "
                    "'manual', 0)",
                    fmt::format("Follow up on item {}", i), i));
  must(db.exec("COMMIT"));
}

void fill_history(db::Connection &db) {
  must(db.exec("BEGIN"));
  for (int i = 0; i < kDictations; ++i) {
    store::history::NewDictation dictation;
    dictation.text = fmt::format("please send the report number {} to the team", i);
    dictation.words = 9;
    dictation.speaking_ms = 3000;
    must(store::history::save_dictation(db, dictation, std::int64_t{i} * 60000));
  }
  must(db.exec("COMMIT"));
}

db::Connection history_db() {
  auto db = must(store::history::open_history_db(":memory:"));
  fill_history(db);
  return db;
}

// "notes.db" and "history.db" of a heavy user, made once per run in this run's own folder,
// which goes when the program ends.
struct SearchFiles {
  testing::TempDir dir;
  std::string notes = (dir / "notes.db").string();
  std::string history = (dir / "history.db").string();
  SearchFiles(int note_count, int lines) {
    auto notes_db = must(store::open_notes_db(notes));
    fill_notes(notes_db, note_count, lines);
    auto history_db = must(store::history::open_history_db(history));
    fill_history(history_db);
  }
};

const SearchFiles &search_files() {
  static const SearchFiles files(kNotes, 0);
  return files;
}

// 50,000 meetings of 20 lines each (a million lines).
const SearchFiles &heavy_search_files() {
  static const SearchFiles files(kHeavyNotes, kHeavyLines);
  return files;
}

constexpr const char *kQuery = "Mock";
// In every summary, so the newest five are found at once; and in nothing, so every meeting's
// title and summary, every to-do and every dictation is read.
constexpr const char *kEverywhere = "Mock";
constexpr const char *kNowhere = "Forecast";

void search_everything_over(benchmark::State &state, const SearchFiles &files, const char *query) {
  store::NotesStore notes(must(store::open_notes_db(files.notes)));
  store::history::History history(must(store::history::open_history_db(files.history)));
  NoKnowledge knowledge;
  store::search::SearchServices services{notes, history, knowledge};
  for (auto _ : state) {
    auto results = store::search::search_everything(services, query);
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}

void BM_SearchEverything(benchmark::State &state) {
  search_everything_over(state, search_files(), kQuery);
}
BENCHMARK(BM_SearchEverything)->Unit(benchmark::kMillisecond);

void BM_SearchEverything50kFound(benchmark::State &state) {
  search_everything_over(state, heavy_search_files(), kEverywhere);
}
BENCHMARK(BM_SearchEverything50kFound)->Unit(benchmark::kMillisecond);

void BM_SearchEverything50kNowhere(benchmark::State &state) {
  search_everything_over(state, heavy_search_files(), kNowhere);
}
BENCHMARK(BM_SearchEverything50kNowhere)->Unit(benchmark::kMillisecond);

// The anchor: what search across everything asks of the databases, as plain SQL (SQLite's
// ASCII lower() in place of our Unicode lower-casing), every column of every row read.
const char *const kMeetingsSql =
    "SELECT n.id, n.title, n.started_at FROM notes n LEFT JOIN note_outputs o ON o.note_id = n.id "
    "WHERE instr(lower(n.title), ?1) > 0 OR EXISTS (SELECT 1 FROM json_each(CASE WHEN "
    "json_valid(o.summary) THEN o.summary END) WHERE type = 'text' AND instr(lower(value), ?1) > "
    "0) "
    "ORDER BY n.started_at DESC LIMIT 5";
const char *const kTodosSql =
    "SELECT t.id, t.note_id, n.title, n.started_at, t.text, t.owner, t.due_date, t.due_text, "
    "t.at_ms, t.notes, t.status, t.position, t.origin, t.created_at, t.completed_at, "
    "t.source_index FROM todos t LEFT JOIN notes n ON n.id = t.note_id "
    "WHERE t.status != 'deleted' AND (instr(lower(t.text), ?1) > 0 OR instr(lower(t.notes), ?1) > "
    "0 "
    "OR instr(lower(n.title), ?1) > 0) ORDER BY t.position, t.id LIMIT 5";
const char *const kDictationsSql =
    "SELECT id, at, text, app_name, words, heard FROM dictations WHERE instr(lower(text), "
    "lower(?1)) > 0 ORDER BY at DESC, id DESC LIMIT 5 OFFSET 0";

std::int64_t read_rows(sqlite3 *db, const char *sql, const char *argument) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(statement, 1, argument, -1, SQLITE_STATIC);
  return bench::read_all_rows(statement);
}

void search_everything_sql_over(benchmark::State &state, const SearchFiles &files,
                                const char *query) {
  sqlite3 *notes = open_read_only(files.notes);
  sqlite3 *history = open_read_only(files.history);
  const std::string lowered = text::to_lower(query);
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_rows(notes, kMeetingsSql, lowered.c_str()));
    benchmark::DoNotOptimize(read_rows(notes, kTodosSql, lowered.c_str()));
    benchmark::DoNotOptimize(read_rows(history, kDictationsSql, query));
  }
  sqlite3_close(notes);
  sqlite3_close(history);
}

void BM_SearchEverythingSql(benchmark::State &state) {
  search_everything_sql_over(state, search_files(), kQuery);
}
BENCHMARK(BM_SearchEverythingSql)->Unit(benchmark::kMillisecond);

void BM_SearchEverything50kFoundSql(benchmark::State &state) {
  search_everything_sql_over(state, heavy_search_files(), kEverywhere);
}
BENCHMARK(BM_SearchEverything50kFoundSql)->Unit(benchmark::kMillisecond);

void BM_SearchEverything50kNowhereSql(benchmark::State &state) {
  search_everything_sql_over(state, heavy_search_files(), kNowhere);
}
BENCHMARK(BM_SearchEverything50kNowhereSql)->Unit(benchmark::kMillisecond);

void BM_HistorySearchPage(benchmark::State &state) {
  auto db = history_db();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        must(store::history::search_dictations(db, "report number 9", 20, 20)));
}
BENCHMARK(BM_HistorySearchPage)->Unit(benchmark::kMillisecond);

void BM_HistoryPurgeNothingDue(benchmark::State &state) {
  store::history::History history(history_db());
  store::history::set_history_days(3650);
  for (auto _ : state)
    store::history::purge_dictations(history, std::int64_t{kDictations} * 60000);
}
BENCHMARK(BM_HistoryPurgeNothingDue)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tessaly

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(
      argc, argv,
      {{"BM_SearchEverything", "BM_SearchEverythingSql"},
       {"BM_SearchEverything50kFound", "BM_SearchEverything50kFoundSql"},
       {"BM_SearchEverything50kNowhere", "BM_SearchEverything50kNowhereSql"}},
      7);
}
