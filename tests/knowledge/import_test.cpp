// One document through the import on a real knowledge.db: the usage metric it gives, a
// document deleted while it was read storing nothing, and a failure marked on its row and
// reported as an error of the knowledge indexing.
#include "src/cloud/metrics/metric_sink.h"
#include "src/knowledge/import/import.h"
#include "tests/knowledge/designed_vectors.h"
#include "tests/knowledge/document_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>

namespace tessaly::knowledge {
namespace {

// A fresh database in its own folder for each test. `dir` is declared before `kb`, so it exists
// when the constructor opens the file and is destroyed after the fixture lets go of the database.
struct ImportDb {
  ImportDb() {
    auto db = open_knowledge_db((dir / "knowledge.db").string());
    EXPECT_TRUE(db);
    kb = std::make_shared<Kb>(std::move(*db));
  }
  // Adds a row in the 'indexing' state, which a document has while it is imported, and returns its
  // id. The lock ends with the function, so an import can start straight after.
  std::int64_t add(const std::string &name) {
    auto locked = kb->lock();
    EXPECT_TRUE(locked.db().execute(
        "INSERT INTO documents (name, status, added_at) VALUES (?1, 'indexing', 1)", name));
    return locked.db().last_insert_rowid();
  }
  // For queries that give one number. A failed query or an empty result would be dereferenced, so
  // the SQL must yield a row, as count(*) does.
  std::int64_t count(const std::string &sql) {
    auto locked = kb->lock();
    return *locked.db().query_value<std::int64_t>(sql);
  }
  tessaly::testing::TempDir dir;
  std::shared_ptr<Kb> kb;
};

TEST(ImportDocument, CountsPagesOfAPdfAndCharactersRoundedUp) {
  ImportDb d;
  testing::write_pdf(d.dir / "two.pdf", {testing::PdfPage{{.text = "Hello there"}},
                                         testing::PdfPage{{.text = "Page two"}}});
  const auto added = import_document(d.kb, d.add("two.pdf"), d.dir / "two.pdf", nullptr);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->file_type, cloud::KnowledgeFileType::Pdf);
  EXPECT_EQ(added->pages, 2u);
  // "Hello there" has 11 characters and "Page two" has 8. The sum of 19 is rounded up to the next
  // power of ten, so the metric carries a magnitude and not the exact length.
  EXPECT_EQ(added->chars, 100u); // 19 characters
  EXPECT_EQ(d.count("SELECT count(*) FROM chunks WHERE page = 2"), 1);

  // The pairs sit on both sides of each step: an exact power stays as it is, one more moves to the
  // next, and 0 stays 0.
  for (auto [n, rounded] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 0}, {1, 1}, {2, 10}, {10, 10}, {11, 100}, {100, 100}, {101, 1000}})
    EXPECT_EQ(round_up_to_power_of_ten(n), rounded) << n;
}

TEST(ImportDocument, ADocumentDeletedMeanwhileStoresNothing) {
  ImportDb d;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import reads it.
  std::ofstream(d.dir / "a.txt") << "some words";
  const std::int64_t id = d.add("a.txt");
  {
    // The inner block releases the lock before the import starts on the same database.
    auto locked = d.kb->lock();
    ASSERT_TRUE(delete_document(locked.db(), id));
  }
  // A missing row counts as success, since the user's deletion is not a failure. The counts below
  // check that no passage is left behind in the table or in the text index.
  EXPECT_TRUE(import_document(d.kb, id, d.dir / "a.txt", nullptr));
  EXPECT_EQ(d.count("SELECT count(*) FROM chunks"), 0);
  EXPECT_EQ(d.count("SELECT count(*) FROM chunks_fts"), 0);
  EXPECT_EQ(d.count("SELECT count(*) FROM documents"), 0);
}

TEST(ImportDocument, AFailureIsMarkedOnTheRowAndReportedAsAnIndexingError) {
  // Static, so the lambda can reach them without a capture and they outlive the test: the reporter
  // is not reset at the end and could still be called.
  static std::mutex lock;
  static std::vector<cloud::Metric> reported;
  cloud::set_metric_reporter([](const cloud::Metric &metric) {
    std::lock_guard hold(lock);
    reported.push_back(metric);
  });
  ImportDb d;
  const std::int64_t id = d.add("nothing.md");
  // Blank lines and a heading mark without a title give no blocks, so the file is readable but has
  // nothing to store.
  std::ofstream(d.dir / "nothing.md") << "\n\n###\n";
  EXPECT_FALSE(import_document(d.kb, id, d.dir / "nothing.md", nullptr));
  auto locked = d.kb->lock();
  auto rows = list_documents(locked.db());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].status, DocumentStatus::Failed);
  EXPECT_EQ((*rows)[0].error, "no text found");
  // The reporter writes under this mutex, so the list is read under it too.
  std::lock_guard hold(lock);
  ASSERT_EQ(reported.size(), 1u);
  const auto *error = std::get_if<cloud::metric::AppError>(&reported[0]);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, cloud::MetricStage::KnowledgeIndex);
}

// An application that ends while a PDF is read: the reading stops before the next page and
// the document is left for the next start to mark interrupted, not failed.
TEST(ImportDocument, AStopDuringAPdfLeavesItsDocumentIndexing) {
  ImportDb d;
  testing::write_pdf(d.dir / "two.pdf", {testing::PdfPage{{.text = "Hello there"}},
                                         testing::PdfPage{{.text = "Page two"}}});
  const std::int64_t id = d.add("two.pdf");
  // The stop function says yes at the first question, so no page is read. The call returns false
  // as a failure would, and the row's status is what tells the two apart.
  EXPECT_FALSE(import_document(d.kb, id, d.dir / "two.pdf", nullptr, [] { return true; }));
  EXPECT_EQ(d.count("SELECT count(*) FROM documents WHERE status = 'indexing'"), 1);
  EXPECT_EQ(d.count("SELECT count(*) FROM chunks"), 0);
}

// With the model, every passage is stored with its vector and the document's questions get
// theirs after the transaction.
TEST(ImportDocuments, EmbedsPassagesAndQuestionsWithTheModel) {
  ImportDb d;
  auto model = std::make_shared<Model>();
  model->dir = tessaly::testing::designed_models_dir();
  std::ofstream(d.dir / "faq.md") << "# Why was the launch late\n\nThe launch bugs cost money.\n";
  const std::int64_t id = d.add("faq.md");
  std::vector<std::int64_t> changed;
  // The "changed" callback collects ids, so the test can check that the one document is announced
  // exactly once.
  import_documents({{.id = id, .path = d.dir / "faq.md"}},
                   {.kb = d.kb,
                    .model = model,
                    .metrics = nullptr,
                    .changed = [&](std::int64_t each) { changed.push_back(each); }},
                   "parakeet");
  EXPECT_EQ(changed, std::vector<std::int64_t>{id});
  auto locked = d.kb->lock();
  // The text is in the full-text table and the vector in `chunks`, joined by row id. TRY passes a
  // column that cannot be read out as an error of the whole query.
  auto rows = locked.db().collect<std::pair<std::string, db::Blob>>(
      "SELECT f.text, c.vector FROM chunks c JOIN chunks_fts f ON f.rowid = c.id",
      [](const db::Statement &row) -> Result<std::pair<std::string, db::Blob>> {
        TRY(text, row.get<std::string>(0));
        TRY(vector, row.get<db::Blob>(1));
        return std::pair{std::move(text), std::move(vector)};
      });
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  // The expected vector is worked out from the text as stored, so the test does not depend on how
  // heading and body were joined.
  const std::vector<float> expected = tessaly::testing::designed_text_vector((*rows)[0].first);
  // This must hold before the copy below, which takes its length from the blob: eight floats are
  // 32 bytes.
  ASSERT_EQ((*rows)[0].second.bytes.size(), expected.size() * sizeof(float));
  std::vector<float> stored(expected.size());
  // The blob holds raw floats in the machine's own layout. Copying avoids reading them through a
  // pointer that may not be aligned.
  std::memcpy(stored.data(), (*rows)[0].second.bytes.data(), (*rows)[0].second.bytes.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(stored[i], expected[i], 1e-5) << i;
  // The heading is the document's one question, and its vector must already be there when
  // import_documents returns.
  EXPECT_EQ(*locked.db().query_value<std::int64_t>(
                "SELECT count(*) FROM questions WHERE vector IS NOT NULL"),
            1);
}

} // namespace
} // namespace tessaly::knowledge
