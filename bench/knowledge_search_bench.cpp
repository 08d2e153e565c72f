// Speed of the passage search at a heavy user's size: 22,000 passages of imported documents and
// meeting transcripts in a real knowledge.db, written from a generated vocabulary with a few
// common words and a long tail, each with a 384-float vector. The search without a model is
// measured against its anchor, its own full-text candidate query alone on the same file through
// bare SQLite. The search with a hand-made embedder (so every vector is scored) is measured
// against a brute-force scan of the same vectors held in memory: one dot product per passage and
// the best ten kept, and against numpy's brute force over the same vectors held in a python3
// child, each side timing its own queries one by one.
#include "bench/bare_sqlite.h"
#include "bench/ratio.h"
#include "bench/unit_vector.h"
#include "src/knowledge/search/search.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

namespace tessaly {
namespace {

constexpr int kDocuments = 220;
constexpr int kPassagesPerDocument = 100;
constexpr std::size_t kDimensions = 384;
constexpr std::size_t kHits = 10;
constexpr const char *kQuery = "What did we decide about the budget review for the launch?";
// Stop words alone: the search goes by the vectors only, as beside numpy's brute force.
constexpr const char *kVectorsOnlyQuery = "What did we do about it?";

using bench::must;

std::vector<float> unit_vector(std::mt19937 &random) {
  return bench::unit_vector(random, kDimensions);
}

// Words drawn with a long-tailed frequency: a few hundred everyday words of meetings and
// documents, and generated rarer ones ("term417") that make most words of a large base rare.
std::string passage_text(std::mt19937 &random) {
  static const std::vector<std::string> common = [] {
    std::vector<std::string> words;
    for (const char *word :
         {"the",      "we",       "budget",   "review",    "launch",   "team",      "plan",
          "customer", "design",   "meeting",  "quarter",   "sales",    "report",    "deadline",
          "agreed",   "next",     "week",     "product",   "feature",  "release",   "marketing",
          "cost",     "hiring",   "roadmap",  "feedback",  "issue",    "contract",  "invoice",
          "server",   "security", "priority", "timeline",  "decision", "follow",    "update",
          "numbers",  "target",   "revenue",  "support",   "office",   "travel",    "partner",
          "training", "schedule", "research", "prototype", "testing",  "migration", "database",
          "summary",  "and",      "to",       "of",        "is",       "that",      "it",
          "for",      "on",       "with",     "this",      "was",      "will",      "should"})
      words.emplace_back(word);
    return words;
  }();
  std::geometric_distribution<int> tail(0.002);
  std::uniform_int_distribution<std::size_t> pick(0, common.size() - 1);
  std::uniform_int_distribution<int> length(30, 90);
  std::bernoulli_distribution everyday(0.7);
  std::string text;
  for (int i = length(random); i > 0; --i) {
    if (!text.empty()) text += ' ';
    text += everyday(random) ? common[pick(random)] : fmt::format("term{}", tail(random));
  }
  return text;
}

// "knowledge.db" with its passages, made once per run in this run's own folder, which goes when
// the program ends.
struct KnowledgeFile {
  testing::TempDir dir;
  std::string path = (dir / "knowledge.db").string();
  KnowledgeFile() {
    auto db = must(knowledge::open_knowledge_db(path));
    std::mt19937 random(41);
    std::int64_t chunk = 0;
    for (int doc = 1; doc <= kDocuments; ++doc) {
      // One transaction per document, as an import or a meeting's indexing writes it, so the
      // full-text index has the segments a base built over time has.
      must(db.exec("BEGIN"));
      const bool meeting = doc % 2 == 0;
      must(db.execute("INSERT INTO documents (id, name, status, added_at, passages, note_id) "
                      "VALUES (?1, ?2, 'ready', ?1, ?3, ?4)",
                      doc, fmt::format("document {}", doc), kPassagesPerDocument,
                      meeting ? std::optional<std::int64_t>(doc) : std::nullopt));
      for (int i = 0; i < kPassagesPerDocument; ++i) {
        ++chunk;
        must(db.execute("INSERT INTO chunks (id, doc_id, section, page, vector, start_ms) VALUES "
                        "(?1, ?2, ?3, ?4, ?5, ?6)",
                        chunk, doc, meeting ? std::nullopt : std::optional<std::string>("Overview"),
                        meeting ? std::nullopt : std::optional<std::int64_t>(i / 5 + 1),
                        knowledge::vector_blob(unit_vector(random)),
                        meeting ? std::optional<std::int64_t>(i * 150000) : std::nullopt));
        must(db.execute("INSERT INTO chunks_fts (rowid, text) VALUES (?1, ?2)", chunk,
                        passage_text(random)));
      }
      must(db.exec("COMMIT"));
    }
  }
};

const KnowledgeFile &knowledge_file() {
  static const KnowledgeFile file;
  return file;
}

knowledge::Kb open_kb() {
  return knowledge::Kb(must(knowledge::open_knowledge_db(knowledge_file().path)));
}

// The embedder's one answer, so a run measures the search, not a model.
const std::vector<float> &fixed_query_vector() {
  static const std::vector<float> vector = [] {
    std::mt19937 random(7);
    return unit_vector(random);
  }();
  return vector;
}

knowledge::Embed fixed_embedder() {
  return [](std::span<const std::string> texts) -> Result<knowledge::Vectors, std::string> {
    return knowledge::Vectors(texts.size(), fixed_query_vector());
  };
}

void run_search(benchmark::State &state, const knowledge::Embed *model) {
  knowledge::Kb kb = open_kb();
  // The vectors are read into memory at the first search, as once per run of the program.
  if (model)
    (void)knowledge::search_passages(kb, model, kQuery, kQuery, kHits, knowledge::SearchScope::All,
                                     std::nullopt);
  for (auto _ : state) {
    auto hits = knowledge::search_passages(kb, model, kQuery, kQuery, kHits,
                                           knowledge::SearchScope::All, std::nullopt);
    if (!hits) {
      state.SkipWithError(hits.error().c_str());
      break;
    }
    if (hits->size() != kHits) state.SkipWithError("too few hits");
    benchmark::DoNotOptimize(hits);
  }
}

void BM_PassageSearchWords(benchmark::State &state) {
  run_search(state, nullptr);
}
BENCHMARK(BM_PassageSearchWords)->Unit(benchmark::kMillisecond);

void BM_PassageSearchVectors(benchmark::State &state) {
  const knowledge::Embed embed = fixed_embedder();
  run_search(state, &embed);
}
BENCHMARK(BM_PassageSearchVectors)->Unit(benchmark::kMillisecond);

// The anchor: the search's full-text candidates alone, its statement with its MATCH expression
// on the same file, every column of every row read.
void BM_FullTextQuery(benchmark::State &state) {
  sqlite3 *db = bench::open_read_only(knowledge_file().path);
  std::string expression;
  for (const auto &word : knowledge::content_words(kQuery)) {
    if (!expression.empty()) expression += " OR ";
    expression += word;
  }
  const char *sql =
      "SELECT c.id, d.name, f.text, c.section, c.page, d.note_id, c.start_ms, "
      "EXISTS (SELECT 1 FROM questions q WHERE q.doc_id = d.id) "
      "FROM chunks_fts f JOIN chunks c ON c.id = f.rowid JOIN documents d ON d.id = c.doc_id "
      "WHERE chunks_fts MATCH ?1 AND d.status = ?2 ORDER BY f.rank LIMIT ?3";
  for (auto _ : state) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_text(statement, 1, expression.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "ready", -1, SQLITE_STATIC);
    sqlite3_bind_int(statement, 3, 50);
    benchmark::DoNotOptimize(bench::read_all_rows(statement));
  }
  sqlite3_close(db);
}
BENCHMARK(BM_FullTextQuery)->Unit(benchmark::kMillisecond);

// The vectors anchor: every passage's vector read once into one matrix, outside the clock; each
// query scores them all and keeps the best ten.
void BM_BruteForceVectorsInMemory(benchmark::State &state) {
  sqlite3 *db = bench::open_read_only(knowledge_file().path);
  std::vector<float> matrix;
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT vector FROM chunks ORDER BY id", -1, &statement, nullptr) !=
      SQLITE_OK)
    std::abort();
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
    if (bytes != kDimensions * sizeof(float)) std::abort();
    const std::size_t at = matrix.size();
    matrix.resize(at + kDimensions);
    std::memcpy(matrix.data() + at, sqlite3_column_blob(statement, 0), bytes);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  const std::size_t passages = matrix.size() / kDimensions;
  const std::vector<float> &query = fixed_query_vector();
  std::vector<float> scores(passages);
  std::vector<std::uint32_t> order(passages);
  for (auto _ : state) {
    for (std::size_t row = 0; row < passages; ++row) {
      const float *vector = matrix.data() + row * kDimensions;
      float dot = 0;
      for (std::size_t i = 0; i < kDimensions; ++i)
        dot += vector[i] * query[i];
      scores[row] = dot;
    }
    std::iota(order.begin(), order.end(), 0u);
    std::partial_sort(order.begin(), order.begin() + kHits, order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return scores[a] > scores[b]; });
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_BruteForceVectorsInMemory)->Unit(benchmark::kMillisecond);

// numpy's brute force in a python3 child: the ready passages' vectors read from the same file
// into one float32 array before anything is timed; for each query the scores of all of them,
// the best ten found and put in order. The child times each query alone and answers its median.
constexpr const char *kNumpyChild = R"py(
import sqlite3, sys, time
import numpy as np
path, hits = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
rows = db.execute("SELECT c.vector FROM chunks c JOIN documents d ON d.id = c.doc_id "
                  "WHERE d.status = 'ready' AND c.vector IS NOT NULL ORDER BY c.doc_id, c.id").fetchall()
matrix = np.frombuffer(b"".join(r[0] for r in rows), dtype="<f4").reshape(len(rows), -1).copy()
query = np.frombuffer(bytes.fromhex(sys.stdin.readline().strip()), dtype="<f4").copy()
print(len(rows), flush=True)
for line in sys.stdin:
    times = []
    for _ in range(int(line)):
        start = time.perf_counter()
        scores = matrix @ query
        best = np.argpartition(-scores, hits)[:hits]
        best = best[np.argsort(-scores[best], kind="stable")]
        times.append(time.perf_counter() - start)
    print(float(np.median(times)), flush=True)
)py";

constexpr int kQueriesPerRound = 25;

std::string hex_of(const std::vector<float> &vector) {
  const db::Blob blob = knowledge::vector_blob(vector);
  std::string out;
  for (unsigned char byte : blob.bytes)
    out += fmt::format("{:02x}", byte);
  return out;
}

// Our side: the whole search with the fixed embedder and a query of stop words alone, so it
// goes by the vectors only; each query timed alone, the median.
double search_round(knowledge::Kb &kb, const knowledge::Embed &embed) {
  std::vector<double> times;
  for (int i = 0; i < kQueriesPerRound; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto hits = knowledge::search_passages(kb, &embed, kVectorsOnlyQuery, kVectorsOnlyQuery, kHits,
                                           knowledge::SearchScope::All, std::nullopt);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!hits || hits->size() != kHits) std::abort();
  }
  return bench::median(times);
}

void run_numpy_pair(int rounds) {
  const bench::Pair pair{"vector-only passage search per query", "numpy brute force in python3"};
  if (!knowledge::content_words(kVectorsOnlyQuery).empty()) std::abort();
  testing::ChildProcess child(
      {"/usr/bin/python3", "-c", kNumpyChild, knowledge_file().path, std::to_string(kHits)});
  child.write(hex_of(fixed_query_vector()) + "\n");
  const auto loaded = child.read_line();
  if (!loaded || std::atoi(loaded->c_str()) != kDocuments * kPassagesPerDocument) {
    std::printf("%s: the python3 child with numpy did not start\n", pair.anchor.c_str());
    return;
  }
  knowledge::Kb kb = open_kb();
  const knowledge::Embed embed = fixed_embedder();
  (void)search_round(kb, embed); // the vectors read into memory once, as at a first search
  bench::print_load("before the numpy pair");
  std::vector<double> ours, theirs;
  bench::alternate(
      rounds, [&] { return search_round(kb, embed); },
      [&] {
        child.write(std::to_string(kQueriesPerRound) + "\n");
        const auto median = child.read_line();
        return median ? std::atof(median->c_str()) : 0.0;
      },
      ours, theirs);
  bench::print_load("after the numpy pair");
  bench::print_rounds(pair, ours, theirs);
}

} // namespace
} // namespace tessaly

int main(int argc, char **argv) {
  const int rounds = tessaly::bench::take_rounds(argc, argv, 7);
  const int status =
      tessaly::bench::run_with_ratios(argc, argv,
                                      {{"BM_PassageSearchWords", "BM_FullTextQuery"},
                                       {"BM_PassageSearchVectors", "BM_BruteForceVectorsInMemory"}},
                                      rounds, tessaly::bench::Others::None);
  if (status == 0) tessaly::run_numpy_pair(rounds);
  return status;
}
