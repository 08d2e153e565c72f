// The knowledge search command through the dispatcher, over a real "notes.db" with a project and
// a real "knowledge.db" with an imported document and a meeting's transcript.
#include "src/commands/dispatch.h"
#include "src/knowledge/search/knowledge_base.h"
#include "src/store/notes/store.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

// Runs kb_search against two databases that are seeded directly with SQL and compares the JSON it
// answers. The fixture opens both files, then registers the notes store and a knowledge base built
// on the other file with the fake host. A search reads passages from the knowledge database, while
// projects and their meetings live in the notes database, and the note id joins the two.
// Registration has to come before the first run, since the command finds its data through the
// host.
struct KbFixture {
  tessaly::testing::TempDir dir;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::shared_ptr<notes_store::NotesStore> store;
  std::shared_ptr<knowledge::Kb> kb;

  // Uses EXPECT because a fatal assertion cannot be used in a constructor. The notes store starts
  // on an in-memory database and is then opened on the file.
  KbFixture() {
    auto memory = notes_store::open_in_memory_notes_db();
    EXPECT_TRUE(memory) << memory.error().message;
    store = std::make_shared<notes_store::NotesStore>(std::move(*memory));
    auto opened = notes_store::open_notes_file(*store, (dir.path() / "notes.db").string());
    EXPECT_TRUE(opened) << opened.error().message;
    auto knowledge_db = knowledge::open_knowledge_db((dir.path() / "knowledge.db").string());
    EXPECT_TRUE(knowledge_db) << knowledge_db.error().message;
    kb = std::make_shared<knowledge::Kb>(std::move(*knowledge_db));
    host->states().manage(store);
    // Converted to the interface type before it is registered, so the state is passed as a
    // search::KnowledgeBase and not as the concrete class.
    host->states().manage(std::shared_ptr<search::KnowledgeBase>(
        std::make_shared<knowledge::LocalKnowledgeBase>(kb, std::make_shared<knowledge::Model>())));
  }

  // The call is moved into the dispatcher, while the slot stays in test and gives back the answer.
  Answer run(Json arguments) {
    auto test = testing::make_call("kb_search", Payload(std::move(arguments)), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }
};

TEST(KbSearchCommand, SearchesDocumentsAndMeetings) {
  KbFixture f;
  EXPECT_EQ(f.run({{"query", "budget"}, {"k", 5}}).json, "[]"); // an empty knowledge base

  // A chunk and its row in chunks_fts share one number, here 5 and 7. Document 1 has no note and
  // counts as imported; document 2 carries note 40 and is a meeting's transcript.
  ASSERT_TRUE(f.kb->lock().db().exec(
      "INSERT INTO documents (id, name, status, added_at, note_id) VALUES (1, 'plan.md', 'ready',"
      " 1, NULL), (2, 'Standup · 3 Mar', 'ready', 1, 40);"
      "INSERT INTO chunks (id, doc_id, section, page, start_ms) VALUES (5, 1, 'Money', 3, NULL),"
      " (7, 2, NULL, NULL, 150000);"
      "INSERT INTO chunks_fts (rowid, text) VALUES (5, 'budget budget'),"
      " (7, 'You: the budget review moves to Friday');"));
  // Note 40 must match the note_id of document 2 in the other database. Only that link puts the
  // transcript in project 1, and project 2 stays empty.
  ASSERT_TRUE(f.store->lock().db().exec(
      "INSERT INTO projects (id, name, created_at) VALUES (1, 'Launch', 0), (2, 'Empty', 0);"
      "INSERT INTO notes (id, title, started_at, status) VALUES (40, 'Standup', 10, 'ready');"
      "INSERT INTO note_projects (note_id, project_id) VALUES (40, 1);"));

  const Answer found = f.run({{"query", "budget"}, {"k", 5}});
  ASSERT_TRUE(found.ok) << found.json;
  const Json hits = Json::parse(found.json);
  ASSERT_EQ(hits.size(), 2u) << found.json;
  // The keys in the order the page reads them.
  EXPECT_TRUE(found.json.starts_with(R"([{"id":5,"source":"plan.md","text":"budget budget",)"
                                     R"("section":"Money","page":3,"score":)"))
      << found.json;
  // The start and the end are checked separately because the score between them is a computed
  // number. This end also shows that the transcript comes second and carries its note and start
  // time.
  EXPECT_TRUE(found.json.ends_with(R"(,"noteId":40,"startMs":150000}])")) << found.json;

  EXPECT_EQ(f.run({{"query", "budget"}, {"k", 0}}).json, "[]");
  // plan.md matches the query but belongs to no project, so only chunk 7 remains.
  const Answer in_project = f.run({{"query", "budget"}, {"k", 5}, {"projectId", 1}});
  ASSERT_TRUE(in_project.ok) << in_project.json;
  EXPECT_EQ(Json::parse(in_project.json).size(), 1u);
  EXPECT_EQ(Json::parse(in_project.json)[0]["id"], 7);
  EXPECT_EQ(f.run({{"query", "budget"}, {"k", 5}, {"projectId", 2}}).json, "[]");

  // An unknown project is an error with a text for the user, unlike the existing but empty project
  // 2, which succeeds with no hits.
  const Answer gone = f.run({{"query", "budget"}, {"k", 5}, {"projectId", 9}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json, R"("That project no longer exists.")");
  // k has to be there and be a whole number of 0 or more; 0 itself is allowed and gives no hits.
  EXPECT_FALSE(f.run({{"query", "budget"}, {"k", -1}}).ok);
  EXPECT_FALSE(f.run({{"query", "budget"}, {"k", 1.5}}).ok);
  EXPECT_FALSE(f.run({{"query", "budget"}}).ok);
}

} // namespace
} // namespace tessaly::commands
