// "knowledge.db" on real files: every older version brought to the current one by the steps it
// still needs, imports cut off by a previous run released, and the store operations; the
// questions a passage answers, from the heading and the follow-up markers.
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/questions.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::knowledge {
namespace {

// A failed query is recorded and gives -1, which no count or version expected here equals, so the
// caller's comparison fails as well and the test goes on.
std::int64_t value(db::Connection &db, const std::string &sql) {
  auto got = db.query_value<std::int64_t>(sql);
  EXPECT_TRUE(got) << sql << ": " << got.error().message;
  return got ? *got : -1;
}

// Sorted by rowid, so the tests also pin the order in which the questions were stored.
std::vector<std::string> question_texts(db::Connection &db) {
  auto got = db.query_column<std::string>("SELECT text FROM questions ORDER BY rowid");
  EXPECT_TRUE(got) << got.error().message;
  return got ? *got : std::vector<std::string>{};
}

// A file as version 1 left it: the note and start columns, no questions table; one imported
// passage under a question heading, one meeting passage, one import cut off.
void write_version_one(const std::string &path) {
  // The connection is local and closes when the function returns, before the test opens the same
  // file through open_knowledge_db().
  auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db);
  // A row in chunks_fts belongs to the chunk whose id equals its rowid. Document 2 has a note_id
  // and is therefore a meeting, the others are imports. The version is set last, and it decides
  // which steps the next opening runs.
  ASSERT_TRUE(db->exec(
      "CREATE TABLE documents (id INTEGER PRIMARY KEY, name TEXT NOT NULL, status TEXT NOT NULL,"
      " error TEXT, added_at INTEGER NOT NULL, passages INTEGER NOT NULL DEFAULT 0,"
      " note_id INTEGER);"
      "CREATE TABLE chunks (id INTEGER PRIMARY KEY, doc_id INTEGER NOT NULL, section TEXT,"
      " page INTEGER, vector BLOB, start_ms INTEGER);"
      "CREATE VIRTUAL TABLE chunks_fts USING fts5(text, tokenize = 'porter unicode61');"
      "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO documents VALUES (1, 'faq.md', 'ready', NULL, 5, 1, NULL),"
      " (2, 'Standup · 3 Mar', 'ready', NULL, 6, 1, 9), (3, 'big.pdf', 'indexing', NULL, 7, 0,"
      " NULL), (4, 'old.txt', 'archived', NULL, 8, 0, NULL);"
      "INSERT INTO chunks (id, doc_id, section) VALUES (10, 1, 'Q3: Pricing?'), (11, 2, NULL);"
      "INSERT INTO chunks_fts (rowid, text) VALUES (10, 'It costs less. Follow-up: \"Why?\"'),"
      " (11, 'You: what is the plan?');"
      "PRAGMA user_version = 1;"));
}

TEST(KnowledgeDatabase, AMissingFileIsCreatedAtTheCurrentVersionWithEveryTable) {
  testing::TempDir dir;
  // A file and an in-memory database have to end up with the same schema and version.
  for (const std::string &path : {(dir / "knowledge.db").string(), std::string(":memory:")}) {
    auto db = open_knowledge_db(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(value(*db, "PRAGMA user_version"), kSchemaVersion) << path;
    for (const char *name : {"documents", "chunks", "chunks_fts", "meta", "questions", "chunks_doc",
                             "chunks_todo", "documents_note", "questions_doc"})
      EXPECT_EQ(
          value(*db, fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", name)), 1)
          << name;
    EXPECT_EQ(value(*db, "SELECT count(*) FROM pragma_table_info('chunks') WHERE name = "
                         "'start_ms'"),
              1);
    // SQLite cannot use write-ahead logging for an in-memory database, so the journal mode is
    // checked for the file only.
    if (path != ":memory:") {
      EXPECT_EQ(db->query_value<std::string>("PRAGMA journal_mode"), "wal");
    }
  }
}

// Follows one file through two openings: the first brings it from version 1 to 3, the second must
// find nothing left to do but the release of a new interrupted import.
TEST(KnowledgeDatabase, AVersionOneFileGetsItsPassageQuestionsAndInterruptedImportsFail) {
  testing::TempDir dir;
  const std::string path = (dir / "knowledge.db").string();
  write_version_one(path);
  auto db = open_knowledge_db(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(value(*db, "PRAGMA user_version"), 3);
  // The imported passage's heading and follow-up; nothing for the meeting's passage.
  EXPECT_EQ(question_texts(*db), (std::vector<std::string>{"Pricing?", "Why?"}));
  // Both questions point at chunk 10 and its document 1, and have no vector yet. Chunk 11 also
  // contains a question, but belongs to a meeting.
  EXPECT_EQ(value(*db, "SELECT count(*) FROM questions WHERE chunk_id = 10 AND doc_id = 1 AND "
                       "vector IS NULL"),
            2);
  auto documents = list_documents(*db);
  ASSERT_TRUE(documents) << documents.error().message;
  ASSERT_EQ(documents->size(), 3u); // never the meeting's
  // The newest comes first, by added_at: 8, 7, 5. The archived document keeps its status, since
  // only imports still marked 'indexing' are released.
  EXPECT_EQ((*documents)[0], (DocumentRow{4, "old.txt", DocumentStatus::Archived, {}, 8, 0}));
  // The row left at 'indexing' now has the failed status and the fixed error text, while its name,
  // time and passage count are unchanged.
  EXPECT_EQ((*documents)[1], (DocumentRow{3, "big.pdf", DocumentStatus::Failed,
                                          std::string(kInterruptedImport), 7, 0}));
  EXPECT_EQ((*documents)[2].status, DocumentStatus::Ready);

  // Opened again: no step runs twice.
  db->exec("INSERT INTO documents (name, status, added_at) VALUES ('new.md', 'indexing', 9)");
  *db = db::Connection{};
  auto again = open_knowledge_db(path);
  ASSERT_TRUE(again) << again.error().message;
  // Running the question step again would store the same two once more and give 4.
  EXPECT_EQ(question_texts(*again).size(), 2u);
  // One is big.pdf from the first opening, the other new.md, added as 'indexing' between the two.
  EXPECT_EQ(value(*again, "SELECT count(*) FROM documents WHERE status = 'failed'"), 2);
}

TEST(KnowledgeDatabase, OlderAndNewerFilesGetOnlyTheStepsTheyLack) {
  testing::TempDir dir;
  // Version 0 written by a build that already added the note column: it is not added twice.
  const std::string zero = (dir / "zero.db").string();
  {
    // The block closes this connection before the file is opened again below.
    auto db = db::Connection::open(zero, db::OpenMode::ReadWriteCreate);
    // No version is set, and SQLite reports 0 for such a file. Since note_id is already there, a
    // step that added the column without looking would fail, as SQLite refuses a duplicate column.
    ASSERT_TRUE(db->exec("CREATE TABLE documents (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                         "status TEXT NOT NULL, error TEXT, added_at INTEGER NOT NULL, passages "
                         "INTEGER NOT NULL DEFAULT 0, note_id INTEGER);"));
  }
  auto opened_zero = open_knowledge_db(zero);
  ASSERT_TRUE(opened_zero) << opened_zero.error().message;
  EXPECT_EQ(value(*opened_zero, "PRAGMA user_version"), 3);

  // A later release's file: no step, only the release of interrupted imports.
  const std::string later = (dir / "later.db").string();
  {
    // Starts from a current file, then drops a table and raises the version to 7. The missing
    // table serves as a probe: any step that ran would be likely to bring it back.
    auto db = open_knowledge_db(later);
    ASSERT_TRUE(db->exec("DROP TABLE questions; PRAGMA user_version = 7;"
                         "INSERT INTO documents (name, status, added_at) VALUES ('a', "
                         "'indexing', 1);"));
  }
  auto opened_later = open_knowledge_db(later);
  ASSERT_TRUE(opened_later) << opened_later.error().message;
  // The higher version must stay as it is. Writing the current one back would make the newer
  // release run its steps again.
  EXPECT_EQ(value(*opened_later, "PRAGMA user_version"), 7);
  EXPECT_EQ(value(*opened_later, "SELECT count(*) FROM sqlite_master WHERE name = 'questions'"), 0);
  // Interrupted imports are released whatever the version, so this does not depend on a step being
  // run.
  EXPECT_EQ(value(*opened_later, "SELECT count(*) FROM documents WHERE status = 'failed'"), 1);
}

TEST(KnowledgeDatabase, StoreOperations) {
  auto db = open_knowledge_db(":memory:");
  ASSERT_TRUE(db);
  // Document 3 has a note_id and two passages, so it is a meeting. Documents 1 and 2 are imports
  // added in the same millisecond, which tests the tie in the listing.
  ASSERT_TRUE(db->exec(
      "INSERT INTO documents (id, name, status, added_at, note_id) VALUES (1, 'a.md', 'ready', "
      "5, NULL), (2, 'b.md', 'failed', 5, NULL), (3, 'Sync · 1 Jan', 'ready', 9, 40);"
      "INSERT INTO chunks (id, doc_id) VALUES (10, 1), (11, 3), (12, 3);"
      "INSERT INTO chunks_fts (rowid, text) VALUES (10, 'a'), (11, 'b'), (12, 'c');"
      "INSERT INTO questions (chunk_id, doc_id, text) VALUES (10, 1, 'Why?');"));
  EXPECT_EQ(is_imported_document(*db, 1), true);
  EXPECT_EQ(is_imported_document(*db, 3), false);
  // An id without a row is answered with false and is not an error.
  EXPECT_EQ(is_imported_document(*db, 99), false);

  auto listed = list_documents(*db);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, 2); // the same millisecond: highest id first

  // A status change from a status the document is not in changes nothing and succeeds.
  EXPECT_TRUE(set_document_status(*db, 2, DocumentStatus::Archived, DocumentStatus::Ready));
  // The first status is the one the document must be in, the second the one it gets. Document 1 is
  // 'ready', so this change applies.
  EXPECT_TRUE(set_document_status(*db, 1, DocumentStatus::Ready, DocumentStatus::Archived));
  EXPECT_EQ(value(*db, "SELECT count(*) FROM documents WHERE status = 'archived'"), 1);
  // Document 2 is still 'failed': the call above asked for a change from 'archived', which did not
  // match.
  EXPECT_EQ(value(*db, "SELECT count(*) FROM documents WHERE status = 'failed'"), 1);

  EXPECT_TRUE(delete_note_passages(*db, 77)); // no such meeting
  // The number is the meeting's note id, not its document id. It selects document 3 and removes
  // chunks 11 and 12, so only chunk 10 is left.
  EXPECT_TRUE(delete_note_passages(*db, 40));
  EXPECT_EQ(value(*db, "SELECT count(*) FROM chunks"), 1);
  // The search table is a separate virtual table without foreign keys, so its rows have to be
  // deleted along with the chunks. Otherwise a search could still hit a passage that is gone.
  EXPECT_EQ(value(*db, "SELECT count(*) FROM chunks_fts"), 1);
  // Takes the last chunk, its search row and its question with it, and the second call must
  // succeed although nothing is left to delete.
  EXPECT_TRUE(delete_document(*db, 1));
  EXPECT_TRUE(delete_document(*db, 1)); // already gone
  for (const char *table : {"chunks", "chunks_fts", "questions"})
    EXPECT_EQ(value(*db, fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  // Only document 2 remains, so removing the meeting's passages had removed document 3 as well.
  EXPECT_EQ(value(*db, "SELECT count(*) FROM documents"), 1);
}

TEST(PassageQuestions, FromHeadingsAndFollowUpMarkers) {
  struct Case {
    std::optional<std::string> section;
    std::string text;
    std::vector<std::string> questions;
  };
  // Together with its question mark this text is longer than the distance searched after a
  // follow-up marker.
  const std::string far(300, 'x');
  // An opening question word counts only as a whole word, so "Whatever" gives nothing, and "How it
  // works" shows that the word alone is not enough. Numbering, "Q3:" labels, bold marks and quotes
  // are stripped. The last case fixes the order: the heading first, then the "follow-up" markers,
  // then the "follow up" ones, so "c?" comes before "b?" although it stands later in the text.
  const std::vector<Case> cases = {
      {"1. What is the refund policy", "", {"What is the refund policy"}},
      {"How it works", "", {}},
      {"Whatever happened to the plan", "", {}},
      {"Q3: Pricing?", "", {"Pricing?"}},
      {"Q12. How do refunds work?", "", {"How do refunds work?"}},
      {"Q&A", "", {}},
      {"**Can we ship on time?**", "", {"Can we ship on time?"}},
      {"Tell me about the roadmap", "", {"Tell me about the roadmap"}},
      {"", "", {}},
      {std::nullopt,
       "Follow-up: \u201c Why now? \u201d and FOLLOW UP: 'who pays?'",
       {"Why now?", "who pays?"}},
      {std::nullopt, "follow-up: " + far + "?", {}}, // past the reach
      {std::nullopt,
       "follow-up:" + std::string(299, 'y') + "?", // at index 299: counts
       {std::string(299, 'y') + "?"}},
      {std::nullopt, "follow-up:" + std::string(300, 'y') + "?", {}},
      {std::nullopt, "Plain text without markers.", {}},
      {"Why?", "follow-up: a? follow up: b? follow-up: c?", {"Why?", "a?", "c?", "b?"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(passage_questions(c.section, c.text), c.questions)
        << c.section.value_or("(none)") << " / " << c.text.substr(0, 40);
}

TEST(PassageQuestions, AreStoredWithoutVectorsOnTheCallersConnection) {
  auto db = open_knowledge_db(":memory:");
  ASSERT_TRUE(db);
  // No chunk 5 or document 2 exists in this database, so the function works from its arguments
  // alone and does not look the passage up.
  ASSERT_TRUE(extract_passage_questions(*db, 5, 2, std::string("Why ship?"),
                                        "Follow-up: When? Follow up: Who?"));
  // A passage without a question succeeds and adds no row, which is why the list below still holds
  // only the three from chunk 5.
  ASSERT_TRUE(extract_passage_questions(*db, 6, 2, std::nullopt, "Nothing asked."));
  EXPECT_EQ(question_texts(*db), (std::vector<std::string>{"Why ship?", "When?", "Who?"}));
  EXPECT_EQ(value(*db, "SELECT count(*) FROM questions WHERE chunk_id = 5 AND doc_id = 2 AND "
                       "vector IS NULL"),
            3);
}

} // namespace
} // namespace tessaly::knowledge
