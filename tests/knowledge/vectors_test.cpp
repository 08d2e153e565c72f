// The vectors held in memory against the knowledge.db they come from: what is read and in which
// order, one read for many searches, and a fresh read after each kind of write, including writes
// the stamp could miss (a rolled-back transaction, another connection, a swapped connection).
#include "src/knowledge/base/vectors.h"

#include "src/knowledge/base/database.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

namespace tessaly::knowledge {
namespace {

db::Connection open_file(const std::filesystem::path &path) {
  auto opened = open_knowledge_db(path.string());
  if (!opened) throw std::runtime_error(opened.error().message);
  return std::move(*opened);
}

void exec(db::Connection &db, const std::string &sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

void add_vector(db::Connection &db, std::string_view table, std::int64_t chunk, std::int64_t doc,
                const std::vector<float> &vector) {
  const std::string sql = table == "chunks"
                              ? "INSERT INTO chunks (id, doc_id, vector) VALUES (?1, ?2, ?3)"
                              : "INSERT INTO questions (chunk_id, doc_id, text, vector) VALUES "
                                "(?1, ?2, 'Why ' || ?1 || '?', ?3)";
  auto added = db.execute(sql, chunk, doc, vector_blob(vector));
  ASSERT_TRUE(added) << added.error().message;
}

std::shared_ptr<const StoredVectors> current(Kb &kb) {
  auto locked = kb.lock();
  auto got = kb.vectors().current(locked.db());
  EXPECT_TRUE(got) << got.error().message;
  return got ? *got : std::make_shared<const StoredVectors>();
}

// Each row as its passage and its first float (NaN for an empty row).
std::vector<std::pair<std::int64_t, float>> rows_of(const VectorRows &rows) {
  std::vector<std::pair<std::int64_t, float>> out;
  for (std::size_t r = 0; r < rows.size(); ++r)
    out.emplace_back(rows.chunk_ids[r], rows.row(r).empty() ? NAN : rows.row(r)[0]);
  return out;
}

using Rows = std::vector<std::pair<std::int64_t, float>>;

// A guide (1), a meeting's document (2, note 40) and an archived file (3).
struct Base {
  testing::TempDir dir;
  Kb kb{open_file(dir / "knowledge.db")};

  Base() {
    auto locked = kb.lock();
    exec(locked.db(), "INSERT INTO documents (id, name, status, added_at, note_id) VALUES "
                      "(1, 'guide.md', 'ready', 1, NULL), (2, 'Standup', 'ready', 2, 40), "
                      "(3, 'old.pdf', 'archived', 3, NULL);"
                      "INSERT INTO chunks (id, doc_id, vector) VALUES (9, 1, NULL)");
    add_vector(locked.db(), "chunks", 5, 2, {5, 0});
    add_vector(locked.db(), "chunks", 7, 1, {7, 0, 0});
    add_vector(locked.db(), "chunks", 3, 1, {3});
    add_vector(locked.db(), "chunks", 8, 3, {8, 0});
    add_vector(locked.db(), "questions", 7, 1, {0.5f, 0});
    add_vector(locked.db(), "questions", 8, 3, {0.25f, 0});
  }
};

TEST(StoredVectors, ReadOnceInDocumentOrder) {
  Base base;
  auto vectors = current(base.kb);
  // Ready documents only, embedded passages only, by document and then by passage.
  EXPECT_EQ(rows_of(vectors->passages), (Rows{{3, 3}, {7, 7}, {5, 5}}));
  EXPECT_EQ(vectors->passages.doc_ids, (std::vector<std::int64_t>{1, 1, 2}));
  EXPECT_EQ(vectors->passages.note_ids,
            (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt, 40}));
  EXPECT_EQ(vectors->passages.row(0).size(), 1u); // each row keeps its own length
  EXPECT_EQ(vectors->passages.row(1).size(), 3u);
  EXPECT_EQ(rows_of(vectors->questions), (Rows{{7, 0.5f}}));
  EXPECT_EQ(vectors->questions.texts, (std::vector<std::string>{"Why 7?"}));
  // Searches without a write in between share the one read.
  EXPECT_EQ(current(base.kb), vectors);
}

TEST(StoredVectors, ReadAgainAfterEveryWrite) {
  struct Case {
    const char *write;
    const char *sql;
    Rows passages;
  };
  const std::vector<Case> cases = {
      {"an import",
       "INSERT INTO chunks (id, doc_id, vector) VALUES (4, 1, X'0000803F')",
       {{3, 3}, {4, 1}, {7, 7}, {5, 5}}},
      {"a re-embedding",
       "UPDATE chunks SET vector = X'00000040' WHERE id = 3",
       {{3, 2}, {4, 1}, {7, 7}, {5, 5}}},
      {"a blob cut short",
       "UPDATE chunks SET vector = X'000000' WHERE id = 4",
       {{3, 2}, {4, NAN}, {7, 7}, {5, 5}}},
      {"a document archived",
       "UPDATE documents SET status = 'archived' WHERE id = 2",
       {{3, 2}, {4, NAN}, {7, 7}}},
      {"a document restored",
       "UPDATE documents SET status = 'ready' WHERE id = 3",
       {{3, 2}, {4, NAN}, {7, 7}, {8, 8}}},
      {"a deleted document",
       "DELETE FROM chunks WHERE doc_id = 1; DELETE FROM documents WHERE "
       "id = 1",
       {{8, 8}}},
      {"a model change", "UPDATE chunks SET vector = NULL", {}},
  };
  Base base;
  auto before = current(base.kb);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.write);
    exec(base.kb.lock().db(), c.sql);
    auto after = current(base.kb);
    const Rows got = rows_of(after->passages);
    ASSERT_EQ(got.size(), c.passages.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.passages[i].first);
      if (std::isnan(c.passages[i].second))
        EXPECT_TRUE(std::isnan(got[i].second));
      else
        EXPECT_EQ(got[i].second, c.passages[i].second);
    }
    EXPECT_NE(after, before);
    before = after;
  }
  // Restored with its document, the archived file's question is read again too.
  EXPECT_EQ(rows_of(before->questions), (Rows{{8, 0.25f}}));
}

TEST(StoredVectors, WritesTheStampCouldMiss) {
  Base base;
  // What an open transaction shows is not kept: once rolled back, it is gone from the search.
  {
    auto locked = base.kb.lock();
    exec(locked.db(), "BEGIN");
    add_vector(locked.db(), "chunks", 6, 2, {6});
  }
  EXPECT_EQ(rows_of(current(base.kb)->passages), (Rows{{3, 3}, {7, 7}, {5, 5}, {6, 6}}));
  exec(base.kb.lock().db(), "ROLLBACK");
  EXPECT_EQ(rows_of(current(base.kb)->passages), (Rows{{3, 3}, {7, 7}, {5, 5}}));

  // Another connection's commit to the same file.
  db::Connection other = open_file(base.dir / "knowledge.db");
  add_vector(other, "chunks", 2, 2, {2});
  EXPECT_EQ(rows_of(current(base.kb)->passages), (Rows{{3, 3}, {7, 7}, {2, 2}, {5, 5}}));

  // The start-up's swap of the real file in for the stand-in: a connection with as many
  // changes as the one it replaces is still another file.
  testing::TempDir elsewhere;
  (void)open_file(elsewhere / "knowledge.db"); // made, so the next opening changes nothing
  db::Connection stand_in = open_file(elsewhere / "knowledge.db");
  Kb swapped{std::move(stand_in)};
  EXPECT_TRUE(rows_of(current(swapped)->passages).empty());
  db::Connection real = open_file(base.dir / "knowledge.db");
  ASSERT_EQ(sqlite3_total_changes64(real.handle()),
            sqlite3_total_changes64(swapped.lock().db().handle()));
  swapped.lock().db() = std::move(real);
  EXPECT_EQ(rows_of(current(swapped)->passages), (Rows{{3, 3}, {7, 7}, {2, 2}, {5, 5}}));
}

TEST(StoredVectors, DotProductOverTheCommonLength) {
  // Longer than the running sums' width, with a tail: every component counts once.
  std::vector<float> a(19), b(23);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<float>(i + 1);
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = i % 2 ? 0.5f : -0.25f;
  float expected = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    expected += a[i] * b[i];
  EXPECT_EQ(dot_product(a, b), expected);
  EXPECT_EQ(dot_product(b, a), expected);
  const float empty = dot_product({}, b);
  EXPECT_EQ(empty, 0.0f);
  EXPECT_TRUE(std::signbit(empty));
}

} // namespace
} // namespace tessaly::knowledge
