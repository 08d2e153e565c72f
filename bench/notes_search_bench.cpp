// Speed of the readers built on the notes database at a heavy user's size: the transcript
// paragraphs of a 3-hour meeting (3,000 lines), search across everything over 5,000 notes,
// 5,000 to-dos and 100,000 dictations (in-memory databases, knowledge search stubbed), the
// history's paged search and the hourly purge over those dictations.
#include "src/history/history.h"
#include "src/notes_store/markdown.h"
#include "src/notes_store/schema.h"
#include "src/search/search.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace tessaly {
namespace {

constexpr int kLines = 3000;
constexpr int kNotes = 5000;
constexpr int kTodos = 5000;
constexpr int kDictations = 100000;

template <class T> T must(Result<T> result) {
  if (!result) {
    fmt::print(stderr, "bench: {}\n", result.error().message);
    std::abort();
  }
  return std::move(*result);
}

void must(Status status) {
  if (!status) {
    fmt::print(stderr, "bench: {}\n", status.error().message);
    std::abort();
  }
}

std::vector<notes_store::TranscriptLine> meeting_lines() {
  static const char *texts[] = {"so we should look at the.",
                                "Budget for next quarter",
                                "and then we go to",
                                "Paris in May.",
                                "Really?",
                                "yes it's fine."};
  std::vector<notes_store::TranscriptLine> lines;
  for (int i = 0; i < kLines; ++i) {
    notes_store::TranscriptLine line;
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
    benchmark::DoNotOptimize(notes_store::transcript_paragraphs(lines));
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TranscriptParagraphs)->Unit(benchmark::kMillisecond);

class NoKnowledge final : public search::KnowledgeBase {
public:
  Result<std::vector<search::PassageHit>> search_passages(const search::PassageQuery &) override {
    return std::vector<search::PassageHit>{};
  }
  Status delete_note_passages(std::int64_t) override { return {}; }
  Result<bool> is_imported_document(std::int64_t) override { return false; }
};

db::Connection notes_db() {
  auto db = must(notes_store::open_notes_db(":memory:"));
  must(db.exec("BEGIN"));
  for (int i = 1; i <= kNotes; ++i) {
    must(
        db.execute("INSERT INTO notes (id, title, started_at, status) VALUES (?1, ?2, ?1, 'ready')",
                   i, fmt::format("Weekly sync {} with the design team", i)));
    must(db.execute("INSERT INTO note_outputs (note_id, summary, decisions, action_items, "
                    "open_questions, highlights, generated_at) VALUES (?1, ?2, '[]', '[]', '[]', "
                    "'[]', 0)",
                    i,
                    R"(["We agreed on the plan","Ana shows the mock-ups","Ship after review"])"));
  }
  for (int i = 1; i <= kTodos; ++i)
    must(db.execute("INSERT INTO todos (text, position, origin, created_at) VALUES (?1, ?2, "
                    "'manual', 0)",
                    fmt::format("Follow up on item {}", i), i));
  must(db.exec("COMMIT"));
  return db;
}

db::Connection history_db() {
  auto db = must(history::open_history_db(":memory:"));
  must(db.exec("BEGIN"));
  for (int i = 0; i < kDictations; ++i) {
    history::NewDictation dictation;
    dictation.text = fmt::format("please send the report number {} to the team", i);
    dictation.words = 9;
    dictation.speaking_ms = 3000;
    must(history::save_dictation(db, dictation, std::int64_t{i} * 60000));
  }
  must(db.exec("COMMIT"));
  return db;
}

void BM_SearchEverything(benchmark::State &state) {
  notes_store::NotesStore notes(notes_db());
  history::History history(history_db());
  NoKnowledge knowledge;
  search::SearchServices services{notes, history, knowledge};
  for (auto _ : state) {
    auto results = search::search_everything(services, "Mock");
    if (!results) state.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_SearchEverything)->Unit(benchmark::kMillisecond);

void BM_HistorySearchPage(benchmark::State &state) {
  auto db = history_db();
  for (auto _ : state)
    benchmark::DoNotOptimize(must(history::search_dictations(db, "report number 9", 20, 20)));
}
BENCHMARK(BM_HistorySearchPage)->Unit(benchmark::kMillisecond);

void BM_HistoryPurgeNothingDue(benchmark::State &state) {
  history::History history(history_db());
  history::set_history_days(3650);
  for (auto _ : state)
    history::purge_dictations(history, std::int64_t{kDictations} * 60000);
}
BENCHMARK(BM_HistoryPurgeNothingDue)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tessaly
