// The notes, projects and digest commands through the dispatcher, over a real "notes.db" file
// opened by the store's own code.
#include "src/commands/dispatch.h"
#include "src/platform/fake/fake_notifier.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/live_notes.h"
#include "src/store/history/history.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/todos/todo_store.h"
#include "tests/commands/fixture.h"
#include "tests/store/search/knowledge_double.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

// Runs commands by name through the dispatcher and compares the answer's ok flag and JSON text
// with what the store, files or fakes should give. Each test builds its own fixture, which opens
// an in-memory store, moves it onto a file in a temporary directory and registers it with the host
// beside a fake notifier. Tests seed rows through the store's functions or raw SQL, then call
// commands that read the same store. Commands that need audio, live notes, knowledge or history
// get those states registered by the test itself before the call.
struct NotesFixture {
  // Declared first and so destroyed last, after the host and the store that use files inside it.
  tessaly::testing::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<platform::fake::FakeNotifier> notifier =
      std::make_shared<platform::fake::FakeNotifier>();

  NotesFixture() {
    // The store is built over an in-memory database first, because open_notes_file takes an
    // existing store and opens the file into it. Failures are reported with EXPECT_TRUE, since the
    // ASSERT_ macros return from the function and cannot be used in a constructor.
    auto memory = store::open_in_memory_notes_db();
    EXPECT_TRUE(memory) << memory.error().message;
    store = std::make_shared<store::NotesStore>(std::move(*memory));
    auto opened = store::open_notes_file(*store, (dir.path() / "notes.db").string());
    EXPECT_TRUE(opened) << opened.error().message;
    host->states().manage(store);
    // The explicit type registers the fake under the Notifier interface instead of its own class.
    host->states().manage<platform::Notifier>(notifier);
  }

  // Blocks until the command has answered; an empty result makes value() throw, which fails the
  // test. Arguments default to an empty object, which is how the tests call a command with its
  // required arguments missing.
  Answer run(std::string name, Json arguments = Json::object()) {
    auto test = make_call(std::move(name), Json(std::move(arguments)), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }

  // Takes several statements in one string, separated by semicolons. ASSERT_TRUE returns from this
  // helper only, so the calling test continues after a reported failure.
  void sql(const std::string &statement) {
    auto done = store->lock().db().exec(statement);
    ASSERT_TRUE(done) << statement << ": " << done.error().message;
  }
};

// Compares the raw JSON text, so key order and spacing count. A refusal is itself a JSON string,
// which is why expected error texts keep their inner quotes.
void expect_answer(const Answer &answer, bool ok, const std::string &json) {
  EXPECT_EQ(answer.ok, ok) << answer.json;
  EXPECT_EQ(answer.json, json);
}

TEST(NotesCommands, ListAndGetNotesReadTheFile) {
  NotesFixture f;
  expect_answer(f.run("list_notes"), true, "[]");
  auto id = store::insert_note(f.store->lock().db(), "Weekly sync", 1000);
  ASSERT_TRUE(id) << id.error().message;

  const Answer listed = f.run("list_notes");
  ASSERT_TRUE(listed.ok) << listed.json;
  // Only the start is compared. The doubled braces are fmt's escape for one brace, so for id 1 the
  // prefix is [{"id":1,"title":"Weekly sync", and the later fields are left open.
  EXPECT_TRUE(listed.json.starts_with(fmt::format(R"([{{"id":{},"title":"Weekly sync",)", *id)))
      << listed.json;

  const Answer note = f.run("get_note", {{"id", *id}});
  ASSERT_TRUE(note.ok) << note.json;
  // A note with no cleanup mode and no segments still carries both keys, as null and an empty
  // array.
  EXPECT_NE(note.json.find(R"("cleanup_mode":null)"), std::string::npos) << note.json;
  EXPECT_NE(note.json.find(R"("segments":[])"), std::string::npos) << note.json;

  // An id with no row is a success holding null, while an id of the wrong type or no id at all is
  // a failure.
  expect_answer(f.run("get_note", {{"id", *id + 1}}), true, "null");
  EXPECT_FALSE(f.run("get_note", {{"id", "1"}}).ok);
  EXPECT_FALSE(f.run("get_note").ok);
}

TEST(NotesCommands, ListAnswersGivesTheStoredAnswersInTheOrderAsked) {
  NotesFixture f;
  auto id = store::insert_note(f.store->lock().db(), "Weekly sync", 1000);
  ASSERT_TRUE(id) << id.error().message;
  expect_answer(f.run("list_answers", {{"noteId", *id}}), true, "[]");
  // The answer asked at 9000 is inserted before the one asked at 2000, so the expected list, 2000
  // first, shows sorting by asked_ms and not by insertion.
  for (auto [at, question] : {std::pair{9000, "When?"}, std::pair{2000, "Who?"}}) {
    store::AnswerEntry entry{at, "Dana", question, "Friday", {{"plan.pdf", 2}}, "knowledge_ai"};
    ASSERT_TRUE(store::insert_answer(f.store->lock().db(), *id, entry));
  }
  expect_answer(f.run("list_answers", {{"noteId", *id}}), true,
                R"([{"asked_ms":2000,"speaker":"Dana","question":"Who?","answer":"Friday",)"
                R"("sources":[{"source":"plan.pdf","page":2}],"mode":"knowledge_ai"},)"
                R"({"asked_ms":9000,"speaker":"Dana","question":"When?","answer":"Friday",)"
                R"("sources":[{"source":"plan.pdf","page":2}],"mode":"knowledge_ai"}])");
  EXPECT_FALSE(f.run("list_answers").ok);
}

TEST(NotesCommands, ProjectLifecycleAnswersAndRefusals) {
  NotesFixture f;
  // The new project's id is the whole answer. The database is fresh, so ids start at 1, and the
  // literal ids in the rest of this test depend on the order of the creates.
  expect_answer(f.run("create_project", {{"name", "Alpha"}, {"brief", "Launch"}}), true, "1");
  // Names clash regardless of case: "alpha" is refused because "Alpha" exists.
  expect_answer(f.run("create_project", {{"name", "alpha"}}), false,
                R"("A project with that name already exists.")");
  // A name of spaces counts as empty and gets its own text; leaving the name out fails too, but
  // only the failure is checked.
  expect_answer(f.run("create_project", {{"name", "   "}}), false, R"("A project needs a name.")");
  EXPECT_FALSE(f.run("create_project", {{"brief", "no name"}}).ok);

  const Answer listed = f.run("list_projects");
  ASSERT_TRUE(listed.ok) << listed.json;
  // created_at changes from run to run, so the text is matched up to that key here and from
  // archived_at onwards below.
  EXPECT_TRUE(listed.json.starts_with(R"([{"id":1,"name":"Alpha","brief":"Launch","created_at":)"))
      << listed.json;
  EXPECT_TRUE(listed.json.ends_with(R"("archived_at":null,"meetings":0,"documents":0}])"))
      << listed.json;

  expect_answer(f.run("rename_project", {{"id", 1}, {"name", "Beta"}}), true, "null");
  expect_answer(f.run("set_project_brief", {{"id", 1}, {"brief", "New"}}), true, "null");
  expect_answer(f.run("archive_project", {{"id", 1}}), true, "null");
  expect_answer(f.run("list_projects"), true, "[]");
  // A null includeArchived behaves as if it were absent, so the archived project stays hidden in
  // both calls.
  expect_answer(f.run("list_projects", {{"includeArchived", nullptr}}), true, "[]");
  const Answer archived = f.run("list_projects", {{"includeArchived", true}});
  EXPECT_NE(archived.json.find(R"("name":"Beta","brief":"New")"), std::string::npos)
      << archived.json;

  // A live project took the archived one's name, so it cannot come back until renamed.
  expect_answer(f.run("create_project", {{"name", "Beta"}}), true, "2");
  expect_answer(f.run("restore_project", {{"id", 1}}), false,
                R"("Another project already has this name. Rename one of them first.")");
  // Deleting project 2 frees the name "Beta", so the restore refused just above now succeeds.
  expect_answer(f.run("delete_project", {{"id", 2}}), true, "null");
  expect_answer(f.run("restore_project", {{"id", 1}}), true, "null");

  for (const char *command : {"rename_project", "set_project_brief"}) {
    // One object serves both commands: it holds the name that one needs and the brief that the
    // other needs, so the unknown id 9 is what gets refused.
    const Json arguments = {{"id", 9}, {"name", "X"}, {"brief", "X"}};
    expect_answer(f.run(command, arguments), false, R"("That project no longer exists.")");
  }
  for (const char *command : {"archive_project", "restore_project", "delete_project"})
    expect_answer(f.run(command, {{"id", 9}}), false, R"("That project no longer exists.")");
}

TEST(NotesCommands, LinksBetweenProjectsNotesAndDocuments) {
  NotesFixture f;
  f.sql("INSERT INTO notes (id, title, started_at) VALUES (4, 'M', 0)");
  ASSERT_TRUE(f.run("create_project", {{"name", "A"}}).ok);
  ASSERT_TRUE(f.run("create_project", {{"name", "B"}}).ok);

  // The ids are given as 2, 1 and read back as [1,2], so the order of the call is not kept.
  expect_answer(f.run("set_note_projects", {{"noteId", 4}, {"projectIds", {2, 1}}}), true, "null");
  expect_answer(f.run("note_projects", {{"noteId", 4}}), true, "[1,2]");
  expect_answer(f.run("project_notes", {{"projectId", 2}}), true, "[4]");
  // Setting replaces the whole list: leaving out project 1 unlinks it, and its note list becomes
  // empty.
  expect_answer(f.run("set_note_projects", {{"noteId", 4}, {"projectIds", {2}}}), true, "null");
  expect_answer(f.run("project_notes", {{"projectId", 1}}), true, "[]");
  // A bare 2 is a number and is refused, whereas {2} above is an array of one. The next call has
  // the right shape but names a project that does not exist.
  EXPECT_FALSE(f.run("set_note_projects", {{"noteId", 4}, {"projectIds", 2}}).ok);
  EXPECT_FALSE(f.run("set_note_projects", {{"noteId", 4}, {"projectIds", {9}}}).ok);

  // No KnowledgeBase is registered in this test; the links are written straight into the table,
  // document 5 first, and come back in ascending order.
  f.sql("INSERT INTO project_documents (project_id, doc_id) VALUES (1, 5), (1, 3)");
  expect_answer(f.run("project_documents", {{"projectId", 1}}), true, "[3,5]");
  expect_answer(f.run("remove_project_document", {{"projectId", 1}, {"docId", 3}}), true, "null");
  expect_answer(f.run("project_documents", {{"projectId", 1}}), true, "[5]");
  EXPECT_FALSE(f.run("remove_project_document", {{"projectId", 1}}).ok);
}

TEST(NotesCommands, PreparedNotesAndTheirDocuments) {
  NotesFixture f;
  auto knowledge = std::make_shared<store::search::testing::KnowledgeDouble>();
  // The documents the double reports as present. Ids 5 and 8 can be attached below, and 6 is
  // refused as no longer in Knowledge.
  knowledge->imported = {5, 8};
  f.host->states().manage<store::search::KnowledgeBase>(knowledge);
  const Answer made = f.run("prepare_note", {{"title", " Kickoff "}, {"plannedAt", 1234}});
  ASSERT_TRUE(made.ok) << made.json;
  // The answer is the new note's id as a bare number, so it parses directly.
  const auto id = std::stoll(made.json);
  // Null is a valid plannedAt, but a negative time is refused with a text of its own.
  expect_answer(f.run("set_planned_at", {{"noteId", id}, {"plannedAt", nullptr}}), true, "null");
  expect_answer(f.run("set_planned_at", {{"noteId", id}, {"plannedAt", -5}}), false,
                R"("That time isn't valid.")");
  // The note has not left the prepared state, so there is nothing to put back; that is a
  // successful false, not an error.
  expect_answer(f.run("back_to_prepared", {{"noteId", id}}), true, "false");
  {
    // Events are read under the host's mutex, and the block releases it before the next command
    // runs. The payload is the bare note id.
    std::lock_guard lock(f.host->mutex);
    ASSERT_EQ(f.host->events.size(), 2u);
    EXPECT_EQ(f.host->events[0].event, "note_updated");
    EXPECT_EQ(f.host->events[1].payload, Json(id));
  }

  // Repeats are dropped and the first occurrence keeps its place: 8, 5, 8 becomes [8,5]. Unlike a
  // note's projects, the list is not sorted.
  expect_answer(f.run("set_answer_docs", {{"noteId", id}, {"docIds", {8, 5, 8}}}), true, "null");
  expect_answer(f.run("answer_docs", {{"noteId", id}}), true, "[8,5]");
  expect_answer(f.run("set_answer_docs", {{"noteId", id}, {"docIds", {6}}}), false,
                R"("That document is no longer in Knowledge.")");
  EXPECT_FALSE(f.run("set_answer_docs", {{"noteId", id}, {"docIds", {1.5}}}).ok);

  ASSERT_TRUE(f.run("create_project", {{"name", "A"}}).ok);
  // Adding the same document twice succeeds both times and leaves one link, as the list [5] shows.
  expect_answer(f.run("add_project_document", {{"projectId", 1}, {"docId", 5}}), true, "null");
  expect_answer(f.run("add_project_document", {{"projectId", 1}, {"docId", 5}}), true, "null");
  expect_answer(f.run("project_documents", {{"projectId", 1}}), true, "[5]");
  // Document 5 is known to the double, so the refusal can only be about project 9.
  expect_answer(f.run("add_project_document", {{"projectId", 9}, {"docId", 5}}), false,
                R"("That project no longer exists.")");
}

TEST(NotesCommands, TestDigestAndNotificationPermission) {
  NotesFixture f;
  // With no to-dos there is nothing to put in the digest, and the command answers false without
  // failing.
  expect_answer(f.run("send_test_digest"), true, "false");
  // The due date lies far in the past, so the to-do is overdue whatever day the test runs.
  auto todo = store::todos::insert_manual_todo(f.store->lock().db(), "File taxes", "2000-01-01",
                                               std::nullopt, std::nullopt);
  ASSERT_TRUE(todo) << todo.error().message;
  expect_answer(f.run("send_test_digest"), true, "true");
  // A count of one also proves that the first, empty digest showed nothing.
  ASSERT_EQ(f.notifier->shown().size(), 1u);
  EXPECT_NE(f.notifier->shown()[0].body.find("File taxes"), std::string::npos);

  // Makes showing a notification fail. The command still succeeds and reports the failure as
  // false, the same answer as for an empty digest.
  f.notifier->answer_show(fail("no notification daemon"));
  expect_answer(f.run("send_test_digest"), true, "false");

  expect_answer(f.run("notification_status"), true, R"("allowed")");
  f.notifier->set_permission(platform::NotificationPermission::Denied);
  expect_answer(f.run("notification_status"), true, R"("denied")");
}

TEST(NotesCommands, RefusedWithoutTheirStates) {
  // This host has no states registered, unlike the fixture's.
  auto host = std::make_shared<FakeHost>();
  for (const char *command :
       {"list_notes", "list_projects", "send_test_digest", "notification_status", "delete_note"}) {
    auto test = make_call(command, host);
    // Dispatch returns true because the name is known; the refusal arrives through the answer slot
    // instead.
    ASSERT_TRUE(dispatch_command(std::move(test.call)));
    const Answer answer = test.slot->wait().value();
    EXPECT_FALSE(answer.ok) << command << ": " << answer.json;
  }
}

TEST(NotesCommands, DeleteNoteTakesItsRowsAndEveryAudioFileOfItsOwn) {
  NotesFixture f;
  auto audio = std::make_shared<recording::audio_store::AudioStore>();
  audio->folder = f.dir.path() / "audio";
  f.host->states().manage(audio);
  // Note 123 begins with the digits of 12, so a loose match on the id would take its files or row
  // as well. The to-do belongs to the note being deleted.
  f.sql("INSERT INTO notes (id, title, started_at, status) VALUES (12, 'Gone', 0, 'ready'), "
        "(123, 'Stays', 0, 'ready');"
        "INSERT INTO todos (id, note_id, text, status, position, origin, created_at) VALUES "
        "(1, 12, 'call back', 'open', 1, 'meeting', 0)");
  struct File {
    const char *name;
    bool removed;
  };
  // The removed names are the id alone with .opus, or the id, a hyphen and a number with .opus or
  // .pcm. Everything else stays: 123.opus and 112.opus merely contain the digits, 12.opus.part has
  // a further ending, 12.pcm lacks the number, and notes-12.opus does not begin with the id.
  const File files[] = {
      {"12.opus", true},
      {"12-2.opus", true},
      {"12-1700000000000.pcm", true},
      {"123.opus", false},
      {"112.opus", false},
      {"12.opus.part", false},
      {"123-1700000000.pcm", false},
      {"12.pcm", false},
      {"notes-12.opus", false},
  };
  std::filesystem::create_directories(audio->folder);
  for (const auto &file : files)
    tessaly::testing::write_file(audio->folder / file.name, "x");

  expect_answer(f.run("delete_note", {{"noteId", 12}}), true, "null");
  for (const auto &file : files)
    EXPECT_EQ(std::filesystem::exists(audio->folder / file.name), !file.removed) << file.name;
  // The handle is held to the end of the test, which is possible because no further command is
  // run.
  auto db = f.store->lock();
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM notes WHERE id = 12").value(), 0);
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM notes WHERE id = 123").value(), 1);
  // Without keepTodos the to-do stays open, detached from the note.
  EXPECT_EQ(db->query_value<std::string>("SELECT status || ':' || ifnull(note_id, 'none') FROM "
                                         "todos WHERE id = 1")
                .value(),
            "open:none");
}

TEST(NotesCommands, DeleteNoteNeedsItsIdAndSucceedsWithoutAnAudioFolder) {
  NotesFixture f;
  auto audio = std::make_shared<recording::audio_store::AudioStore>();
  // This directory is never created, so the deletes below run with no audio folder to search.
  audio->folder = f.dir.path() / "never-made";
  f.host->states().manage(audio);
  EXPECT_FALSE(f.run("delete_note").ok);
  f.sql("INSERT INTO notes (id, title, started_at, status) VALUES (5, 'x', 0, 'ready')");
  expect_answer(f.run("delete_note", {{"noteId", 5}, {"keepTodos", false}}), true, "null");
  // The row is already gone, and deleting it again still succeeds with null.
  expect_answer(f.run("delete_note", {{"noteId", 5}}), true, "null");
}

TEST(NotesCommands, DeleteNoteRefusesTheNoteBeingRecordedAndLeavesItWhole) {
  NotesFixture f;
  auto audio = std::make_shared<recording::audio_store::AudioStore>();
  audio->folder = f.dir.path() / "audio";
  f.host->states().manage(audio);
  auto live = std::make_shared<recording::LiveNotes>();
  // The ids the delete command treats as being recorded.
  live->ids = {7};
  f.host->states().manage(live);
  f.sql("INSERT INTO notes (id, title, started_at, status) VALUES (7, 'Live', 0, 'recording'), "
        "(8, 'Done', 0, 'ready');"
        "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
        "VALUES (7, 'mic', 0, 900, 'so far')");
  tessaly::testing::write_file(audio->folder / "7.opus", "x");

  expect_answer(f.run("delete_note", {{"noteId", 7}}), false,
                R"("This note is still recording. Try again once it has stopped.")");
  // The refusal comes before anything is removed: both the audio file and the segment row are
  // still there.
  EXPECT_TRUE(std::filesystem::exists(audio->folder / "7.opus"));
  {
    // The block gives up the store before the next command, which needs it too.
    auto db = f.store->lock();
    EXPECT_EQ(
        db->query_value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE note_id = 7").value(),
        1);
  }
  // Only the live note is held back.
  expect_answer(f.run("delete_note", {{"noteId", 8}}), true, "null");

  // Once the recording has been handed on, the note goes like any other.
  {
    // The row's status is still 'recording' after this, yet the delete below succeeds, so the
    // refusal rests on the live ids and not on the stored status. The list is changed under its
    // own lock.
    std::lock_guard lock(live->lock);
    live->ids.clear();
  }
  expect_answer(f.run("delete_note", {{"noteId", 7}}), true, "null");
  EXPECT_FALSE(std::filesystem::exists(audio->folder / "7.opus"));
}

// One query across the files: a meeting by its title, a to-do and a dictation by their text;
// the knowledge base joins documents when it has passages, and its failure is the answer's.
TEST(NotesCommands, SearchEverythingAnswersFromEveryStore) {
  NotesFixture f;
  // Dictations live in a separate database file with its own store, so the history has to be
  // registered as well.
  auto history_db = store::history::open_history_db((f.dir.path() / "history.db").string());
  ASSERT_TRUE(history_db) << history_db.error().message;
  auto history = std::make_shared<store::history::History>(std::move(*history_db));
  auto knowledge = std::make_shared<store::search::testing::KnowledgeDouble>();
  f.host->states().manage(history);
  f.host->states().manage<store::search::KnowledgeBase>(knowledge);

  // The meetings and the to-dos each get one row that matches "importer" and one that does not, so
  // a group size of one below shows that the other row was left out.
  auto note = store::insert_note(f.store->lock().db(), "Importer review", 1000);
  ASSERT_TRUE(note) << note.error().message;
  ASSERT_TRUE(store::insert_note(f.store->lock().db(), "Hiring sync", 2000));
  auto todo = store::todos::insert_manual_todo(f.store->lock().db(), "Test the IMPORTER",
                                               std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(todo) << todo.error().message;
  ASSERT_TRUE(store::todos::insert_manual_todo(f.store->lock().db(), "Book a room", std::nullopt,
                                               std::nullopt, std::nullopt));
  {
    store::history::NewDictation dictation;
    dictation.text = "the importer is nearly done";
    dictation.words = 5;
    dictation.speaking_ms = 1000;
    auto locked = history->lock();
    ASSERT_TRUE(store::history::save_dictation(locked.db(), dictation, 3000));
  }

  // The padding and the capital letter must not matter: this query finds "importer" and "IMPORTER"
  // alike.
  const Answer found = f.run("search_everything", {{"query", "  Importer "}});
  ASSERT_TRUE(found.ok) << found.json;
  const Json groups = Json::parse(found.json);
  // The groups in the order the page reads them.
  EXPECT_TRUE(found.json.starts_with(R"({"meetings":)")) << found.json;
  // Group order is checked on the raw text, by comparing where each key first appears.
  EXPECT_LT(found.json.find(R"("documents":)"), found.json.find(R"("todos":)"));
  EXPECT_LT(found.json.find(R"("todos":)"), found.json.find(R"("dictations":)"));
  ASSERT_EQ(groups["meetings"].size(), 1u) << found.json;
  EXPECT_EQ(groups["meetings"][0]["noteId"], *note);
  EXPECT_EQ(groups["meetings"][0]["title"], "Importer review");
  ASSERT_EQ(groups["todos"].size(), 1u) << found.json;
  EXPECT_EQ(groups["todos"][0]["id"], *todo);
  ASSERT_EQ(groups["dictations"].size(), 1u) << found.json;
  EXPECT_EQ(groups["dictations"][0]["text"], "the importer is nearly done");
  EXPECT_EQ(groups["documents"], Json::array()); // nothing imported

  // The double now holds a document passage, so the same search fills the group that was empty
  // above.
  knowledge->passages[store::search::SourceKind::Documents] = {
      store::search::testing::passage(4, std::nullopt, "how the importer reads files")};
  const Json with_documents = Json::parse(f.run("search_everything", {{"query", "importer"}}).json);
  ASSERT_EQ(with_documents["documents"].size(), 1u);
  EXPECT_EQ(with_documents["documents"][0]["text"], "how the importer reads files");

  // A blank query is not an error: it gives the four groups empty, and without a totals key.
  expect_answer(f.run("search_everything", {{"query", "   "}}), true,
                R"({"meetings":[],"documents":[],"todos":[],"dictations":[]})");
  // Paged: one group from its offset, every group counted; a page the search has no group or
  // size for is refused in words.
  const Json paged = Json::parse(
      f.run("search_everything", {{"query", "importer"}, {"group", "todos"}, {"offset", 0}}).json);
  // Only the requested group is filled. The matching meeting is missing from its list but still
  // counted in the totals.
  EXPECT_EQ(paged["todos"].size(), 1u);
  EXPECT_EQ(paged["meetings"], Json::array());
  EXPECT_EQ(paged["totals"],
            Json({{"meetings", 1}, {"documents", 1}, {"todos", 1}, {"dictations", 1}}));
  expect_answer(f.run("search_everything", {{"query", "importer"}, {"group", "notes"}}), false,
                R"("No search group is named notes.")");
  expect_answer(f.run("search_everything", {{"query", "importer"}, {"limit", 1000}}), false,
                R"("A page of search hits holds 1 to 100.")");
  EXPECT_FALSE(f.run("search_everything", {{"query", "importer"}, {"offset", -1}}).ok);
  // One failing source fails the whole search, even though the other stores still have hits.
  knowledge->search_error = "the index is busy";
  expect_answer(f.run("search_everything", {{"query", "importer"}}), false,
                R"("the index is busy")");
  EXPECT_FALSE(f.run("search_everything").ok);
}

} // namespace
} // namespace tessaly::commands
