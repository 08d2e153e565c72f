// The knowledge base's commands through the dispatcher, over real "knowledge.db" and
// "notes.db" files: the list, archive and restore, the delete that unlinks the document in
// the notes first, the search of documents and meetings, of one project or all, and whether a
// knowledge job runs.
#include "src/commands/dispatch.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/search/knowledge_base.h"
#include "src/knowledge/search/search.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

// Drives the knowledge commands by name and checks both the JSON answer and the rows left behind
// in two databases. The fixture opens the files and registers the notes store, the knowledge
// database and the search interface over it with the fake host, where the commands find them.
// Tests seed rows through kb_sql and notes_sql, dispatch with run, and read the result back
// through kb_text and notes_text. The helpers lock a database for one statement only, so the lock
// is free again when a command needs it.
struct KnowledgeFixture {
  tessaly::testing::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<store::NotesStore> notes;
  std::shared_ptr<knowledge::Kb> kb;

  // A fatal assertion cannot be used in a constructor, hence EXPECT. The database is registered as
  // itself and once more inside LocalKnowledgeBase under the search interface; both share one Kb,
  // so rows written through kb are seen by the search too.
  KnowledgeFixture() {
    auto memory = store::open_in_memory_notes_db();
    EXPECT_TRUE(memory) << memory.error().message;
    notes = std::make_shared<store::NotesStore>(std::move(*memory));
    auto opened = store::open_notes_file(*notes, (dir / "notes.db").string());
    EXPECT_TRUE(opened) << opened.error().message;
    auto knowledge_db = knowledge::open_knowledge_db((dir / "knowledge.db").string());
    EXPECT_TRUE(knowledge_db) << knowledge_db.error().message;
    kb = std::make_shared<knowledge::Kb>(std::move(*knowledge_db));
    host->states().manage(notes);
    host->states().manage(kb);
    host->states().manage(std::shared_ptr<store::search::KnowledgeBase>(
        std::make_shared<knowledge::LocalKnowledgeBase>(kb, std::make_shared<knowledge::Model>())));
  }

  // Without arguments it sends an empty object, which the tests use to check that a missing field
  // is refused.
  Answer run(std::string name, Json arguments = Json::object()) {
    auto test = make_call(std::move(name), Json(std::move(arguments)), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }

  // The temporary lock lives to the end of the statement. Several statements may be given in one
  // string, and a failure ends this helper but not the test that called it.
  void kb_sql(const std::string &sql) {
    auto done = kb->lock().db().exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  void notes_sql(const std::string &sql) {
    auto done = notes->lock().db().exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // Reads a single value, so callers use group_concat to check a whole column at once. A failed
  // query is recorded as a test failure and gives an empty string, as a function with a result
  // cannot use ASSERT.
  std::string kb_text(const std::string &sql) {
    auto got = kb->lock().db().query_value<std::string>(sql);
    EXPECT_TRUE(got) << sql << ": " << got.error().message;
    return got ? *got : "";
  }
  std::string notes_text(const std::string &sql) {
    auto got = notes->lock().db().query_value<std::string>(sql);
    EXPECT_TRUE(got) << sql << ": " << got.error().message;
    return got ? *got : "";
  }
};

// Compares the JSON as text, so the order of the keys matters as well as the values.
void expect_answer(const Answer &answer, bool ok, const std::string &json) {
  EXPECT_EQ(answer.ok, ok) << answer.json;
  EXPECT_EQ(answer.json, json);
}

TEST(KnowledgeCommands, ListShowsImportedDocumentsNewestFirstAndNeverMeetings) {
  KnowledgeFixture f;
  expect_answer(f.run("kb_list"), true, "[]");
  // Rows 2 and 3 share added_at 300, so the higher id must come first. Rows 4 and 5 are the newest
  // but carry a note_id, which marks them as meetings and keeps them out. Row 6 has a status the
  // program does not know and must be listed as "indexing".
  f.kb_sql("INSERT INTO documents (id, name, status, error, added_at, passages, note_id) VALUES "
           "(1, 'plan.pdf', 'ready', NULL, 100, 4, NULL),"
           "(2, 'scan.pdf', 'failed', 'No text found.', 300, 0, NULL),"
           "(3, 'notes.md', 'archived', NULL, 300, 2, NULL),"
           "(4, 'Standup · 7 Mar', 'ready', NULL, 500, 3, 9),"
           "(5, 'Retro · 8 Mar', 'archived', NULL, 600, 1, 10),"
           "(6, 'odd.txt', 'weird', NULL, 50, 0, NULL)");
  expect_answer(
      f.run("kb_list"), true,
      R"([{"id":3,"name":"notes.md","status":"archived","error":null,"addedAt":300,"passages":2},)"
      R"({"id":2,"name":"scan.pdf","status":"failed","error":"No text found.","addedAt":300,)"
      R"("passages":0},)"
      R"({"id":1,"name":"plan.pdf","status":"ready","error":null,"addedAt":100,"passages":4},)"
      R"({"id":6,"name":"odd.txt","status":"indexing","error":null,"addedAt":50,"passages":0}])");
}

TEST(KnowledgeCommands, ArchiveAndRestoreMoveOnlyBetweenReadyAndArchived) {
  KnowledgeFixture f;
  f.kb_sql("INSERT INTO documents (id, name, status, added_at) VALUES (1, 'a.md', 'ready', 1), "
           "(2, 'b.md', 'failed', 2)");
  auto status = [&](int id) {
    return f.kb_text(fmt::format("SELECT status FROM documents WHERE id = {}", id));
  };
  // The second round archives a document that is already archived: it must succeed again and
  // change nothing.
  for (int round = 0; round < 2; ++round) {
    expect_answer(f.run("kb_archive", {{"id", 1}}), true, "null");
    EXPECT_EQ(status(1), "archived") << round;
  }
  // A failed document can be neither restored nor archived. Both calls still answer null, so the
  // status has to be read to see that nothing moved.
  expect_answer(f.run("kb_restore", {{"id", 2}}), true, "null");
  expect_answer(f.run("kb_archive", {{"id", 2}}), true, "null");
  EXPECT_EQ(status(2), "failed");
  expect_answer(f.run("kb_restore", {{"id", 1}}), true, "null");
  EXPECT_EQ(status(1), "ready");
  // An id that does not exist is no error either.
  expect_answer(f.run("kb_archive", {{"id", 99}}), true, "null");

  // An id that is missing or given as a string is refused by all three commands. The status read
  // after the loop shows that document 1 was left as it was.
  for (const char *name : {"kb_archive", "kb_restore", "kb_delete"}) {
    EXPECT_FALSE(f.run(name).ok) << name;
    EXPECT_FALSE(f.run(name, {{"id", "1"}}).ok) << name;
  }
  EXPECT_EQ(status(1), "ready");
}

TEST(KnowledgeCommands, DeleteUnlinksTheDocumentInTheNotesThenRemovesItWithItsPassages) {
  KnowledgeFixture f;
  // Document 5 has two passages and one question, and document 7 has one of each. The second set
  // is there to show that a delete reaches no further than its own document.
  f.kb_sql("INSERT INTO documents (id, name, status, added_at, passages) VALUES "
           "(5, 'gone.pdf', 'archived', 1, 2), (7, 'kept.pdf', 'ready', 2, 1);"
           "INSERT INTO chunks (id, doc_id) VALUES (50, 5), (51, 5), (70, 7);"
           "INSERT INTO chunks_fts (rowid, text) VALUES (50, 'alpha'), (51, 'beta'), "
           "(70, 'gamma');"
           "INSERT INTO questions (chunk_id, doc_id, text) VALUES (50, 5, 'What?'), "
           "(70, 7, 'Why?')");
  auto note = store::insert_note(f.notes->lock().db(), "Sync", 1000);
  auto broken = store::insert_note(f.notes->lock().db(), "Broken", 2000);
  ASSERT_TRUE(note && broken);
  // One note holds a proper list with 5 in the middle; the other holds text that is not valid
  // JSON. Project 1 links both documents.
  f.notes_sql(fmt::format("UPDATE notes SET answer_docs = '[3,5,7]' WHERE id = {};"
                          "UPDATE notes SET answer_docs = '[5, oops' WHERE id = {};"
                          "INSERT INTO projects (id, name, created_at) VALUES (1, 'P', 0);"
                          "INSERT INTO project_documents (project_id, doc_id) VALUES (1, 5), "
                          "(1, 7)",
                          *note, *broken));

  // Removing 5 turns [3,5,7] into [3,7], even though document 3 is not in the knowledge base. The
  // broken list is left exactly as it was and does not make the delete fail.
  expect_answer(f.run("kb_delete", {{"id", 5}}), true, "null");
  EXPECT_EQ(f.notes_text(fmt::format("SELECT answer_docs FROM notes WHERE id = {}", *note)),
            "[3,7]");
  EXPECT_EQ(f.notes_text(fmt::format("SELECT answer_docs FROM notes WHERE id = {}", *broken)),
            "[5, oops");
  // From here on a single remaining value in each table proves both halves: the rows of document 5
  // are gone and those of document 7 are still there. The text index is checked by rowid, the
  // number it shares with chunks.
  EXPECT_EQ(f.notes_text("SELECT group_concat(doc_id) FROM project_documents"), "7");
  EXPECT_EQ(f.kb_text("SELECT group_concat(id) FROM documents"), "7");
  EXPECT_EQ(f.kb_text("SELECT group_concat(id) FROM chunks"), "70");
  EXPECT_EQ(f.kb_text("SELECT group_concat(rowid) FROM chunks_fts"), "70");
  EXPECT_EQ(f.kb_text("SELECT group_concat(text) FROM questions"), "Why?");

  // Deleting an unknown id succeeds and leaves document 7 in place.
  expect_answer(f.run("kb_delete", {{"id", 12345}}), true, "null");
  EXPECT_EQ(f.kb_text("SELECT group_concat(id) FROM documents"), "7");
}

// The links in the notes go first: when they cannot, the knowledge base keeps the document.
TEST(KnowledgeCommands, ADeleteThatCannotUnlinkTheNotesLeavesTheKnowledgeBaseAlone) {
  KnowledgeFixture f;
  f.kb_sql("INSERT INTO documents (id, name, status, added_at) VALUES (5, 'a.pdf', 'ready', 1)");
  // The trigger makes SQLite abort the removal of the project link, which stands in for notes that
  // cannot be written.
  f.notes_sql("CREATE TRIGGER no_unlinking BEFORE DELETE ON project_documents BEGIN SELECT "
              "RAISE(ABORT, 'notes are read-only'); END;"
              "INSERT INTO projects (id, name, created_at) VALUES (1, 'P', 0);"
              "INSERT INTO project_documents (project_id, doc_id) VALUES (1, 5)");
  // The trigger's own text comes back as the error. Document 5 is still there afterwards, which
  // would not hold if the knowledge base were changed first.
  expect_answer(f.run("kb_delete", {{"id", 5}}), false, R"("notes are read-only")");
  EXPECT_EQ(f.kb_text("SELECT group_concat(id) FROM documents"), "5");
}

TEST(KnowledgeCommands, IndexingAnswersWhetherAKnowledgeJobRuns) {
  // Uses a bare host instead of the fixture, so that the model state is really absent for the
  // first call and the dispatcher's refusal can be checked.
  auto host = std::make_shared<FakeHost>();
  const Answer unregistered = testing::dispatch_now("kb_indexing", "{}", host);
  EXPECT_FALSE(unregistered.ok);
  EXPECT_EQ(unregistered.json,
            Json("command kb_indexing needs the state model, which is not registered").dump());

  auto model = std::make_shared<knowledge::Model>();
  host->states().manage(model);
  EXPECT_EQ(testing::dispatch_now("kb_indexing", "{}", host).json, "false");
  // indexing is a counter, not a flag. Adding 2 stands for two jobs at once, and the answer turns
  // false again when the count is back at 0.
  model->indexing->fetch_add(2);
  EXPECT_EQ(testing::dispatch_now("kb_indexing", "{}", host).json, "true");
  model->indexing->fetch_sub(2);
  EXPECT_EQ(testing::dispatch_now("kb_indexing", "{}", host).json, "false");
}

TEST(KnowledgeCommands, SearchFindsDocumentsAndMeetingsOfAllOrOneProject) {
  KnowledgeFixture f;
  expect_answer(f.run("kb_search", {{"query", "budget"}, {"k", 5}}), true, "[]");

  // Chunk 5 belongs to an imported file and has a section and a page; chunk 7 belongs to the
  // transcript of note 40 and has a start time instead. The rowids in chunks_fts repeat the chunk
  // ids, which ties each text to its passage.
  f.kb_sql("INSERT INTO documents (id, name, status, added_at, note_id) VALUES (1, 'plan.md', "
           "'ready', 1, NULL), (2, 'Standup · 3 Mar', 'ready', 1, 40);"
           "INSERT INTO chunks (id, doc_id, section, page, start_ms) VALUES (5, 1, 'Money', 3, "
           "NULL), (7, 2, NULL, NULL, 150000);"
           "INSERT INTO chunks_fts (rowid, text) VALUES (5, 'budget budget'),"
           " (7, 'You: the budget review moves to Friday');");
  // The project reaches the transcript only through note 40, since no document is linked to a
  // project here.
  f.notes_sql(
      "INSERT INTO projects (id, name, created_at) VALUES (1, 'Launch', 0), (2, 'Empty', 0);"
      "INSERT INTO notes (id, title, started_at, status) VALUES (40, 'Standup', 10, 'ready');"
      "INSERT INTO note_projects (note_id, project_id) VALUES (40, 1);");

  const Answer found = f.run("kb_search", {{"query", "budget"}, {"k", 5}});
  ASSERT_TRUE(found.ok) << found.json;
  ASSERT_EQ(Json::parse(found.json).size(), 2u) << found.json;
  // The keys in the order the page reads them.
  EXPECT_TRUE(found.json.starts_with(R"([{"id":5,"source":"plan.md","text":"budget budget",)"
                                     R"("section":"Money","page":3,"score":)"))
      << found.json;
  // Everything but the score is compared as text, because its digits depend on the ranking. The
  // file that repeats the word comes first, the transcript last.
  EXPECT_TRUE(found.json.ends_with(R"(,"noteId":40,"startMs":150000}])")) << found.json;

  expect_answer(f.run("kb_search", {{"query", "budget"}, {"k", 0}}), true, "[]");
  // Within project 1 the file drops out although it ranked first overall, because nothing links it
  // to the project.
  const Answer in_project = f.run("kb_search", {{"query", "budget"}, {"k", 5}, {"projectId", 1}});
  ASSERT_TRUE(in_project.ok) << in_project.json;
  ASSERT_EQ(Json::parse(in_project.json).size(), 1u) << in_project.json;
  EXPECT_EQ(Json::parse(in_project.json)[0]["id"], 7);
  expect_answer(f.run("kb_search", {{"query", "budget"}, {"k", 5}, {"projectId", 2}}), true, "[]");

  // Project 9 does not exist and is refused, while the empty project 2 just above succeeds with an
  // empty list.
  expect_answer(f.run("kb_search", {{"query", "budget"}, {"k", 5}, {"projectId", 9}}), false,
                R"("That project no longer exists.")");
  EXPECT_FALSE(f.run("kb_search", {{"query", "budget"}, {"k", -1}}).ok);
  EXPECT_FALSE(f.run("kb_search", {{"query", "budget"}, {"k", 1.5}}).ok);
  EXPECT_FALSE(f.run("kb_search", {{"query", "budget"}}).ok);
}

// Counted in characters, and refused in words before the text is copied or searched.
TEST(KnowledgeCommands, SearchRefusesAnOverLongQueryInWords) {
  KnowledgeFixture f;
  std::string longest;
  // This letter takes two bytes in UTF-8, so the query is twice as many bytes long as the limit
  // has characters. A limit counted in bytes would refuse it.
  for (std::size_t i = 0; i < knowledge::kSearchMostQueryChars; ++i)
    longest += "\u00e9";
  EXPECT_TRUE(f.run("kb_search", {{"query", longest}, {"k", 5}}).ok);
  // One character over the limit is enough for the refusal, and the answer is the shared message
  // as a JSON string.
  expect_answer(f.run("kb_search", {{"query", longest + "a"}, {"k", 5}}), false,
                Json(knowledge::kSearchQueryTooLong).dump());
}

} // namespace
} // namespace tessaly::commands
