// Speed of gathering a live answer's knowledge context: a real knowledge.db holding 200 finished
// meetings (an hour each, cut into 150 s transcript windows of speaker-labelled lines, with their
// notes passage) and 20 imported documents, every passage with a 384-float vector. The subject is
// the "knowledge_ai" context of a live answer with past meetings on: the document search and the
// meeting search (50 hits each), the pick of five passages, their labels and their JSON. The
// anchor runs the statements those two searches run, with the same limits, bare through SQLite
// on the same file: the question vectors, the full-text candidates, every passage vector, the
// word tests of the candidates, the scope's size, the rare-word probes and the loading of each
// hit. No model and no network: the embedder's answer is fixed.
#include "bench/bare_sqlite.h"
#include "bench/ratio.h"
#include "bench/unit_vector.h"
#include "src/knowledge/answers/context.h"
#include "src/knowledge/answers/live.h"
#include "src/knowledge/base/text.h"
#include "src/knowledge/search/search.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <random>
#include <set>

namespace tessaly {
namespace {

// Sizes the file: each meeting gets 3,600,000 / 150,000 = 24 transcript windows plus one notes
// passage, so 200 meetings make 5,000 passages. The 20 documents add 20 * 60 = 1,200, for 6,200
// passages in all, each with its own vector.
constexpr int kMeetings = 200;
constexpr std::int64_t kMeetingMs = 3'600'000;
// Must divide kMeetingMs evenly. The loop that writes windows rounds up while the stored passage
// count rounds down, so an uneven value would make the two disagree.
constexpr std::int64_t kWindowMs = 150'000;
constexpr int kDocuments = 20;
constexpr int kDocumentPassages = 60;
constexpr std::size_t kDimensions = 384;
// Limits the bare side only. The measured side passes knowledge::kAnswerSearchHits, so the two
// have to stay equal for the ratio to compare the same work.
constexpr int kHits = 50;
// Notes are numbered from 1 in KnowledgeFile, so the answered meeting is the first one generated
// there.
constexpr std::int64_t kAnsweredNote = 1;
// Shares "budget" and "launch" with the first entry of kMiddles, which gives the full-text
// statements rows to find in both meetings and documents.
constexpr const char *kQuestion = "What did we decide about the budget for the launch?";

using bench::must;

// Each call moves the shared generator on, so adding or dropping a call changes every text and
// vector drawn after it.
std::vector<float> unit_vector(std::mt19937 &random) {
  return bench::unit_vector(random, kDimensions);
}

// What people say in meetings, in pieces a line is made of.
constexpr std::array kOpenings = {
    "I think",       "So basically", "Honestly",   "Right, so", "Just to be clear,",
    "From our side", "Yeah and",     "Okay, well", "I mean",    "To be fair,"};
constexpr std::array kMiddles = {
    "the budget for the launch is still open",     "we should move the release to next sprint",
    "the customer asked about the contract terms", "hiring two more engineers is on hold",
    "the invoice from the vendor came in late",    "the roadmap needs another review",
    "the outage last week cost us a few deals",    "travel for the offsite is booked",
    "marketing wants the numbers by Friday",       "support tickets went down this month",
    "the migration to the new database is slow",   "security signed off on the design",
    "the pricing page still shows the old plan",   "we agreed the deadline is the end of May",
    "the prototype tested well with five users",   "finance approved the extra spend"};
constexpr std::array kClosings = {".",
                                  ", right?",
                                  ", I guess.",
                                  " for now.",
                                  ", so let's see.",
                                  ", which is fine.",
                                  " if that makes sense.",
                                  " and that's it."};
constexpr std::array kSpeakers = {"You", "Dana", "Priya", "Speaker 2", "Marco", "Them"};

std::string meeting_line(std::mt19937 &random) {
  auto pick = [&](const auto &list) {
    // The distribution includes both of its ends, hence size() - 1 as the last index.
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
  };
  return fmt::format("{}: {} {}{}", pick(kSpeakers), pick(kOpenings), pick(kMiddles),
                     pick(kClosings));
}

std::string transcript_window(std::mt19937 &random) {
  std::string text;
  // The line count, 12 to 30, is drawn once in the loop's initializer and then counted down.
  for (int i = std::uniform_int_distribution<int>(12, 30)(random); i > 0; --i) {
    if (!text.empty()) text += '\n';
    text += meeting_line(random);
  }
  return text;
}

// Builds the database in its constructor. dir is declared before path because path's initializer
// reads it. The writing connection is local to the constructor, so both benchmarks open
// connections of their own on the finished file.
struct KnowledgeFile {
  testing::TempDir dir;
  std::string path = (dir / "knowledge.db").string();

  KnowledgeFile() {
    auto db = must(knowledge::open_knowledge_db(path));
    // The fixed seed gives every run of one build the same texts and vectors, so timings from
    // separate runs are taken over the same data.
    std::mt19937 random(42);
    auto add = [&](std::int64_t doc, std::optional<std::int64_t> start,
                   std::optional<std::string> section, std::optional<std::int64_t> page,
                   const std::string &text) {
      must(db.execute("INSERT INTO chunks (doc_id, section, page, vector, start_ms) VALUES "
                      "(?1, ?2, ?3, ?4, ?5)",
                      doc, section, page, knowledge::vector_blob(unit_vector(random)), start));
      // The text's rowid is the id of the chunk just inserted, so no other insert may come between
      // the two. The searches join on c.id = f.rowid, and a text stored under another rowid would
      // be read with the wrong passage.
      must(db.execute("INSERT INTO chunks_fts (rowid, text) VALUES (?1, ?2)",
                      db.last_insert_rowid(), text));
    };
    // One transaction per document, as the indexing and the import write them.
    for (int note = 1; note <= kMeetings; ++note) {
      must(db.exec("BEGIN"));
      // The note number serves as the time added and as the note id. A non-null note_id is what
      // puts the document in the meetings' scope. Names repeat every 28 notes: note 1 gives "2
      // Mar" and note 28 gives "1 Mar".
      must(db.execute("INSERT INTO documents (name, status, added_at, passages, note_id) "
                      "VALUES (?1, 'ready', ?2, ?3, ?4)",
                      fmt::format("Weekly sync · {} Mar", note % 28 + 1), note,
                      kMeetingMs / kWindowMs + 1, note));
      // Read before the first add(), whose own inserts change last_insert_rowid().
      const auto doc = db.last_insert_rowid();
      add(doc, std::nullopt, std::nullopt, std::nullopt,
          "Summary: " + meeting_line(random) + " " + meeting_line(random));
      // Start times run 1,200, 151,200 and so on up to 3,451,200, which makes 24 windows. The
      // notes passage above has no start time.
      for (std::int64_t start = 0; start < kMeetingMs; start += kWindowMs)
        add(doc, start + 1'200, std::nullopt, std::nullopt, transcript_window(random));
      must(db.exec("COMMIT"));
    }
    for (int d = 1; d <= kDocuments; ++d) {
      must(db.exec("BEGIN"));
      // note_id is left out and stays null, which is how the documents' scope tells these from
      // meetings.
      must(db.execute("INSERT INTO documents (name, status, added_at, passages) VALUES "
                      "(?1, 'ready', ?2, ?3)",
                      fmt::format("handbook-{}.pdf", d), 1000 + d, kDocumentPassages));
      const auto doc = db.last_insert_rowid();
      for (int i = 0; i < kDocumentPassages; ++i) {
        std::string text;
        // Takes five entries three apart, wrapping at 16. For i = 0 and d = 1 they are 1, 4, 7, 10
        // and 13, so no sentence occurs twice in a passage. Nothing is drawn at random here, and
        // passages whose i + d agree modulo 16 have the same text but different vectors.
        for (int s = 0; s < 5; ++s)
          text += std::string(kMiddles[(i + s * 3 + d) % kMiddles.size()]) + ". ";
        // Ten passages share a section and three share a page: i = 59 falls in "Section 6" on page
        // 20.
        add(doc, std::nullopt, fmt::format("Section {}", i / 10 + 1), i / 3 + 1, text);
      }
      must(db.exec("COMMIT"));
    }
  }
};

const KnowledgeFile &knowledge_file() {
  // Built on the first call and kept until the program ends. Both benchmarks call this before
  // their loops, so the inserts stay out of the measured time, and a benchmark that the library
  // runs several times reuses the file.
  static const KnowledgeFile file;
  return file;
}

// The meeting being answered: its recent lines, the other side's lead-in line among them.
store::FullNote answered_note() {
  store::FullNote note;
  note.cleanup_mode = "cloud";
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) {
    store::NoteSegment line;
    // Every third line is the microphone's, which gives 14 "mic" and 26 "system" lines. The last
    // starts at 1,156,000 ms and ends at 1,159,500, before the question's time of 1,170,000.
    line.stream = i % 3 == 0 ? "mic" : "system";
    line.start_ms = 1'000'000 + i * 4'000;
    line.end_ms = line.start_ms + 3'500;
    line.text = meeting_line(random);
    note.segments.push_back(std::move(line));
  }
  return note;
}

void BM_AnswerContext(benchmark::State &state) {
  knowledge::Kb kb(must(knowledge::open_knowledge_db(knowledge_file().path)));
  std::mt19937 random(7);
  const std::vector<float> vector = unit_vector(random);
  const knowledge::Embed embed =
      [&](std::span<const std::string> texts) -> Result<knowledge::Vectors, std::string> {
    // Answers one vector per text, the same each time, so the vector search has a fixed input and
    // no model's time is counted. It refers to the local vector, which has to outlive the calls.
    return knowledge::Vectors(texts.size(), vector);
  };
  const store::FullNote note = answered_note();
  const knowledge::LiveQuestion asked{
      .note_id = kAnsweredNote,
      .question = {.text = kQuestion, .speaker = "Dana", .time_ms = 1'170'000},
      .mode = knowledge::AnswerMode::KnowledgeAi,
      .options = {.past_meetings = true}};
  // Handed over as a callback for the search of past meetings. It runs against the same Kb and
  // embedder as the rest of the call.
  const auto search_meetings = [&](std::string_view query, std::string_view question) {
    return knowledge::search_passages(kb, &embed, query, question, knowledge::kAnswerSearchHits,
                                      knowledge::SearchScope::Meetings, std::nullopt);
  };
  for (auto _ : state) {
    auto passages =
        knowledge::answer_knowledge_passages(kb, &embed, asked, note, kQuestion, search_meetings);
    // A failed call or a short pick would time less work than the anchor does, so it ends the
    // benchmark with an error. SkipWithError does not leave the loop by itself, hence the break.
    if (!passages || passages->size() != knowledge::kAnswerPassages) {
      state.SkipWithError("no context");
      break;
    }
    benchmark::DoNotOptimize(knowledge::passages_to_json(*passages).dump());
  }
}
BENCHMARK(BM_AnswerContext)->Unit(benchmark::kMillisecond);

// Stays an aggregate, so that it can be made from the connection alone with bytes at zero. It does
// not close the connection. Every statement from prepare() has to go through read(), which
// finalizes it; one left over would make the final sqlite3_close fail.
struct Bare {
  sqlite3 *db;

  sqlite3_stmt *prepare(const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
  }
  std::int64_t bytes = 0;

  // Every row read: its texts' and blobs' bytes and its integers. The ids of the first column.
  std::vector<std::int64_t> read(sqlite3_stmt *statement) {
    std::vector<std::int64_t> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // Only meaningful where the first column is an integer id. Callers that select something
      // else ignore the returned list.
      ids.push_back(sqlite3_column_int64(statement, 0));
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const int type = sqlite3_column_type(statement, i);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
          const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(statement, i));
          const int size = sqlite3_column_bytes(statement, i);
          // Adding the last byte makes the result depend on the fetched data. An empty blob comes
          // back as a null pointer, so the size is tested first.
          if (size > 0) bytes += data[size - 1];
        } else {
          // Null columns land here too and add 0, as SQLite converts null to the integer 0.
          bytes += sqlite3_column_int64(statement, i);
        }
      }
    }
    sqlite3_finalize(statement);
    return ids;
  }
};

// The statements of one search, with its scope's clause and its limits.
void bare_search(Bare &bare, const std::string &scope, const std::vector<std::string> &words) {
  // Joins the words into one full-text query that matches any of them: "budget" and "launch"
  // become "budget OR launch". FTS5 knows the operator only in capitals.
  std::string expression;
  for (const auto &word : words)
    expression += (expression.empty() ? "" : " OR ") + word;
  auto text = [](sqlite3_stmt *statement, int at, const std::string &value) {
    // SQLITE_TRANSIENT has SQLite copy the value, so the string may go away before the statement
    // is stepped.
    sqlite3_bind_text(statement, at, value.c_str(), -1, SQLITE_TRANSIENT);
  };
  const std::string ready = "ready";

  // KnowledgeFile inserts no rows into questions, so this pays for the lookup rather than for
  // reading vectors.
  auto *questions = bare.prepare(
      "SELECT q.chunk_id, q.text, q.vector FROM questions q JOIN documents d ON d.id = q.doc_id "
      "WHERE d.status = ?1 AND q.vector IS NOT NULL" +
      scope);
  text(questions, 1, ready);
  bare.read(questions);

  // The scope text starts with " AND", so it has to follow the WHERE conditions and come before
  // ORDER BY.
  auto *candidates = bare.prepare(
      "SELECT c.id, d.name, f.text, c.section, c.page, d.note_id, c.start_ms, "
      "EXISTS (SELECT 1 FROM questions q WHERE q.doc_id = d.id) "
      "FROM chunks_fts f JOIN chunks c ON c.id = f.rowid JOIN documents d ON d.id = c.doc_id "
      "WHERE chunks_fts MATCH ?1 AND d.status = ?2" +
      scope + " ORDER BY f.rank LIMIT ?3");
  text(candidates, 1, expression);
  text(candidates, 2, ready);
  sqlite3_bind_int(candidates, 3, kHits);
  auto found = bare.read(candidates);

  auto *vectors = bare.prepare("SELECT c.id, c.vector FROM chunks c JOIN documents d ON d.id = "
                               "c.doc_id WHERE d.status = ?1 AND c.vector IS NOT NULL" +
                               scope);
  text(vectors, 1, ready);
  // Reads every vector in the scope, 5,000 for meetings or 1,200 for documents, without computing
  // any distance.
  auto all = bare.read(vectors);
  // Joins the text candidates with the first 50 ids of the vector scan, as nothing is ranked here.
  // The set drops duplicates, leaving 50 to 100 ids. The min keeps the range inside a shorter
  // list.
  std::set<std::int64_t> fused(found.begin(), found.end());
  fused.insert(all.begin(), all.begin() + std::min<std::size_t>(all.size(), kHits));

  // One statement per word and passage, each prepared anew: 2 words over 80 ids make 160 of them.
  // The rowid condition limits each test to one passage.
  for (const auto &word : words) {
    for (std::int64_t id : fused) {
      auto *test =
          bare.prepare("SELECT 1 FROM chunks_fts WHERE rowid = ?1 AND chunks_fts MATCH ?2");
      sqlite3_bind_int64(test, 1, id);
      text(test, 2, word);
      bare.read(test);
    }
  }
  auto *size = bare.prepare(
      "SELECT count(*) FROM chunks c JOIN documents d ON d.id = c.doc_id WHERE d.status = ?1" +
      scope);
  text(size, 1, ready);
  bare.read(size);
  for (const auto &word : words) {
    // LIMIT 4 tells a word found in up to three passages from a more common one without reading
    // all its matches.
    auto *probe = bare.prepare("SELECT c.id FROM chunks_fts f JOIN chunks c ON c.id = f.rowid "
                               "JOIN documents d ON d.id = c.doc_id WHERE chunks_fts MATCH ?1 AND "
                               "d.status = ?2" +
                               scope + " LIMIT 4");
    text(probe, 1, word);
    text(probe, 2, ready);
    bare.read(probe);
  }
  int loaded = 0;
  for (std::int64_t id : fused) {
    // Loads 50 passages at most. The set runs in ascending id order, so these are the lowest ids,
    // not the best matches.
    if (loaded++ == kHits) break;
    auto *passage = bare.prepare(
        "SELECT c.id, d.name, f.text, c.section, c.page, d.note_id, c.start_ms, "
        "EXISTS (SELECT 1 FROM questions q WHERE q.doc_id = d.id) "
        "FROM chunks c JOIN documents d ON d.id = c.doc_id JOIN chunks_fts f ON f.rowid = c.id "
        "WHERE c.id = ?1");
    sqlite3_bind_int64(passage, 1, id);
    bare.read(passage);
    auto *vector = bare.prepare("SELECT vector FROM chunks WHERE id = ?1");
    sqlite3_bind_int64(vector, 1, id);
    bare.read(vector);
  }
}

// The anchor: the two searches' statements, the documents' and the meetings'.
void BM_AnswerContextSql(benchmark::State &state) {
  Bare bare{bench::open_read_only(knowledge_file().path)};
  const auto note = answered_note();
  const knowledge::Question question{.text = kQuestion, .speaker = "Dana", .time_ms = 1'170'000};
  for (auto _ : state) {
    // Worked out inside the loop, from the same note and question as the measured side, so both
    // search for the same kind of words.
    const auto words =
        knowledge::content_words(knowledge::question_with_lead_in(note, question, kQuestion));
    // The two clauses split the passages without overlap: a null note_id selects the 20 documents,
    // a set one the 200 meetings.
    bare_search(bare, " AND d.note_id IS NULL", words);
    bare_search(bare, " AND d.note_id IS NOT NULL", words);
    benchmark::DoNotOptimize(bare.bytes);
  }
  sqlite3_close(bare.db);
}
BENCHMARK(BM_AnswerContextSql)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly

int main(int argc, char **argv) {
  // The pair is given by the registered names as text, so renaming a benchmark function means
  // changing it here too.
  return tessaly::bench::run_with_ratios(argc, argv, {{"BM_AnswerContext", "BM_AnswerContextSql"}},
                                         7, tessaly::bench::Others::None);
}
