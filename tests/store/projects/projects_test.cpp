// Projects through their command bodies: checks and messages, the live-name rule, archiving,
// links to meetings and documents, forgetting a document and the scoped knowledge search.
#include "src/store/projects/projects.h"

#include "tests/store/notes/store_fixture.h"
#include "tests/store/search/knowledge_double.h"

#include <gtest/gtest.h>

namespace tessaly::store::projects {
namespace {

using store::testing::exec;
using store::testing::fresh_db;

// Each test builds its own, with an empty notes database in memory and a double for the knowledge
// base, so nothing carries over between tests.
struct Fixture {
  NotesStore store{fresh_db()};
  store::search::testing::KnowledgeDouble knowledge;

  // A failed create is reported by the expectation and gives id 0; the test goes on.
  std::int64_t create(std::string_view name, std::optional<std::string> brief = {}) {
    auto id = create_project(store, name, brief);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
  // Writes the listing as one string in its order, with a star after an archived name, as in
  // "apple;beta*;". That lets a test check order, membership and state in one comparison.
  std::string names(bool include_archived = false) {
    std::string out;
    auto listed = list_projects(store, include_archived);
    for (const auto &p : *listed)
      out += p["name"].get<std::string>() + (p["archived_at"].is_null() ? "" : "*") + ";";
    return out;
  }
  // Takes the store's lock for itself. Tests that hold the lock for their own SQL do so in an
  // inner block and call this after it has closed.
  template <class T> T value(const std::string &sql) {
    auto locked = store.lock();
    return store::testing::value<T>(locked.db(), sql);
  }
};

// Turns both outcomes into text, so a call that succeeds unexpectedly shows up as "(ok)" in the
// failed comparison.
template <class T> std::string error_of(const CommandResult<T> &result) {
  return result ? std::string("(ok)") : result.error();
}

TEST(ProjectChecks, NamesAndBriefsAreTrimmedAndCountedInCodePoints) {
  // Each of these letters takes two bytes in UTF-8. The name is 200 bytes long but 100 code
  // points, and must pass the limit of 100.
  const std::string hundred_e_acute = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
      s += "é";
    return s;
  }();
  struct Case {
    std::string name;
    std::string expected; // the stored name, or the message
  };
  const Case cases[] = {
      {"  Weekly sync  ", "Weekly sync"},
      {" \t\u3000 ", "A project needs a name."},
      {std::string(100, 'a'), std::string(100, 'a')},
      {std::string(101, 'a'), "A project name can be at most 100 characters."},
      {hundred_e_acute, hundred_e_acute},
  };
  for (const auto &c : cases) {
    auto checked = check_project_name(c.name);
    EXPECT_EQ(checked ? *checked : checked.error().message, c.expected);
  }
  // Unlike a name, a blank brief is no error: it means that there is none. The limit of 500 is
  // inclusive as well.
  EXPECT_EQ(*check_project_brief(" \n "), std::nullopt);
  EXPECT_EQ(*check_project_brief(" Plan "), std::optional<std::string>("Plan"));
  EXPECT_TRUE(check_project_brief(std::string(500, 'b')));
  EXPECT_EQ(check_project_brief(std::string(501, 'b')).error().message,
            "A brief can be at most 500 characters.");
}

TEST(Projects, CreateListAndTheNameMessageWinsOverTheBrief) {
  Fixture f;
  auto id = f.create("  Weekly sync  ", "  Agenda  ");
  EXPECT_EQ(f.value<std::string>("SELECT name || '|' || brief FROM projects"),
            "Weekly sync|Agenda");
  // Both arguments are wrong here and the message is about the name; with a good name the next
  // call gets to the brief.
  EXPECT_EQ(error_of(create_project(f.store, " ", std::string(501, 'b'))),
            "A project needs a name.");
  EXPECT_EQ(error_of(create_project(f.store, "B", std::string(501, 'b'))),
            "A brief can be at most 500 characters.");
  // The two refused creates must have left no row, so the list holds just the first project.
  auto listed = *list_projects(f.store, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  auto project = listed[0];
  EXPECT_GT(project["created_at"].get<std::int64_t>(), 0);
  // The real time differs from run to run. It is checked to be positive, then set to 1 so that the
  // whole object can be compared as text, the order of its keys included.
  project["created_at"] = 1;
  EXPECT_EQ(project.dump(), R"({"id":)" + std::to_string(id) +
                                R"(,"name":"Weekly sync","brief":"Agenda","created_at":1,)"
                                R"("archived_at":null,"meetings":0,"documents":0})");
  // Saving a blank brief clears the stored one, and the list then gives null rather than an empty
  // string.
  ASSERT_TRUE(set_project_brief(f.store, id, " \t "));
  EXPECT_TRUE((*list_projects(f.store, false))[0]["brief"].is_null());
  EXPECT_EQ(error_of(set_project_brief(f.store, id, std::string(501, 'b'))),
            "A brief can be at most 500 characters.");
}

TEST(Projects, LiveNamesAreUniqueIgnoringAsciiCaseOnly) {
  Fixture f;
  auto alpha = f.create("Alpha");
  EXPECT_EQ(error_of(create_project(f.store, "alpha", std::nullopt)),
            "A project with that name already exists.");
  f.create("Café");
  // ASCII case folding leaves "É" and "é" different, so this does not clash with "Café".
  f.create("CAFÉ"); // É is not an ASCII letter
  // A project does not clash with itself, so changing just the case of its own name is allowed.
  EXPECT_TRUE(rename_project(f.store, alpha, "ALPHA"));
  // Archiving frees the name for a new live project. That in turn blocks the restore, which gives
  // its own message and must leave the project archived.
  ASSERT_TRUE(archive_project(f.store, alpha));
  auto second = f.create("alpha");
  EXPECT_EQ(error_of(restore_project(f.store, alpha)),
            "Another project already has this name. Rename one of them first.");
  EXPECT_EQ(f.value<std::int64_t>("SELECT archived_at IS NOT NULL FROM projects WHERE id = " +
                                  std::to_string(alpha)),
            1);
  EXPECT_EQ(error_of(rename_project(f.store, second, "Café")),
            "A project with that name already exists.");
  EXPECT_TRUE(rename_project(f.store, alpha, "Café")); // archived: never clashes
}

TEST(Projects, ArchiveKeepsTheFirstTimeAndListingOrdersLiveFirstByName) {
  Fixture f;
  auto zebra = f.create("Zebra");
  f.create("äpfel");
  f.create("apple");
  auto beta = f.create("beta");
  ASSERT_TRUE(archive_project(f.store, beta));
  {
    auto locked = f.store.lock();
    // A fixed time of 5 makes a second archive visible: if it wrote the current time, the value
    // would no longer be 5.
    exec(locked.db(), "UPDATE projects SET archived_at = 5 WHERE id = " + std::to_string(beta));
  }
  ASSERT_TRUE(archive_project(f.store, beta));
  EXPECT_EQ(
      f.value<std::int64_t>("SELECT archived_at FROM projects WHERE id = " + std::to_string(beta)),
      5);
  ASSERT_TRUE(archive_project(f.store, zebra));
  // Names sort without regard to ASCII case and other letters come after them, so "äpfel" follows
  // "apple". With archived projects included, the live ones still come first and each group is in
  // name order.
  EXPECT_EQ(f.names(), "apple;äpfel;");
  EXPECT_EQ(f.names(true), "apple;äpfel;beta*;Zebra*;");
  EXPECT_TRUE(restore_project(f.store, zebra));
  EXPECT_TRUE(restore_project(f.store, zebra)); // live already: nothing changes
  // Ignoring case puts "Zebra" after "apple", and it still comes before "äpfel", whose first
  // letter is outside ASCII.
  EXPECT_EQ(f.names(), "apple;Zebra;äpfel;");
}

TEST(Projects, MissingProjectAnswersTheSameMessageEverywhere) {
  // The store has no projects at all, so id 9 is missing for each of these calls.
  Fixture f;
  const std::string gone = "That project no longer exists.";
  EXPECT_EQ(error_of(rename_project(f.store, 9, "X")), gone);
  EXPECT_EQ(error_of(set_project_brief(f.store, 9, "X")), gone);
  EXPECT_EQ(error_of(archive_project(f.store, 9)), gone);
  EXPECT_EQ(error_of(restore_project(f.store, 9)), gone);
  EXPECT_EQ(error_of(delete_project(f.store, 9)), gone);
  EXPECT_EQ(error_of(project_notes(f.store, 9)), gone);
  EXPECT_EQ(error_of(project_documents(f.store, 9)), gone);
  EXPECT_EQ(error_of(remove_project_document(f.store, 9, 1)), gone);
  // The name is checked before the project is looked up, so a blank name is reported even for a
  // missing project.
  EXPECT_EQ(error_of(rename_project(f.store, 9, " ")), "A project needs a name.");
}

TEST(Projects, MeetingLinksReplaceAllAndCheckEveryProjectFirst) {
  Fixture f;
  // The lock is a temporary that lasts until the end of this statement, so the calls below can
  // take it again.
  exec(f.store.lock().db(), "INSERT INTO notes (id, title, started_at) VALUES (1, 'M', 0)");
  auto a = f.create("A"), b = f.create("B");
  // The repeated id is linked once, and the ids are read back in ascending order whatever order
  // they were given in.
  EXPECT_TRUE(set_note_projects(f.store, 1, {b, b, a}));
  EXPECT_EQ(*note_projects(f.store, 1), (std::vector<std::int64_t>{a, b}));
  // Project a exists but 99 does not. The call must fail before it replaces anything, so the links
  // to a and b are both still there.
  EXPECT_EQ(error_of(set_note_projects(f.store, 1, {a, 99})), "That project no longer exists.");
  EXPECT_EQ(*note_projects(f.store, 1), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(error_of(set_note_projects(f.store, 2, {a})), "That meeting no longer exists.");
  EXPECT_EQ(*project_notes(f.store, a), std::vector<std::int64_t>{1});
  EXPECT_EQ((*list_projects(f.store, false))[0]["meetings"], 1);
  // An empty list is a valid request: it removes all links of the meeting.
  EXPECT_TRUE(set_note_projects(f.store, 1, {}));
  EXPECT_TRUE(note_projects(f.store, 1)->empty());
  // Reading the links of an unknown meeting gives an empty list, whereas setting them is an error.
  EXPECT_TRUE(note_projects(f.store, 42)->empty());
}

TEST(Projects, DeletingAProjectLeavesItsMeetingsAndDocuments) {
  Fixture f;
  exec(f.store.lock().db(), "INSERT INTO notes (id, title, started_at) VALUES (1, 'M', 0)");
  auto a = f.create("A");
  // The double answers for the documents listed here; adding one that is not listed is refused.
  f.knowledge.imported = {5};
  ASSERT_TRUE(set_note_projects(f.store, 1, {a}));
  ASSERT_TRUE(add_project_document(f.store, f.knowledge, a, 5));
  ASSERT_TRUE(delete_project(f.store, a));
  EXPECT_EQ(f.value<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);
  // Neither count can be negative, so a sum of 0 proves both link tables empty.
  EXPECT_EQ(f.value<std::int64_t>("SELECT (SELECT COUNT(*) FROM note_projects) + "
                                  "(SELECT COUNT(*) FROM project_documents)"),
            0);
  EXPECT_TRUE(note_projects(f.store, 1)->empty());
}

TEST(Projects, DocumentsAreCheckedInTheKnowledgeBaseBeforeTheProject) {
  Fixture f;
  auto a = f.create("A");
  f.knowledge.imported = {5, 8};
  EXPECT_TRUE(add_project_document(f.store, f.knowledge, a, 8));
  EXPECT_TRUE(add_project_document(f.store, f.knowledge, a, 5));
  // Adding a document that is already linked succeeds and adds no second link; the list comes back
  // in id order.
  EXPECT_TRUE(add_project_document(f.store, f.knowledge, a, 5));
  EXPECT_EQ(*project_documents(f.store, a), (std::vector<std::int64_t>{5, 8}));
  // Document and project are both missing, and the document's message wins. With document 5, which
  // exists, the same project id gets the project's message.
  EXPECT_EQ(error_of(add_project_document(f.store, f.knowledge, 99, 6)),
            "That document is no longer in Knowledge.");
  EXPECT_EQ(error_of(add_project_document(f.store, f.knowledge, 99, 5)),
            "That project no longer exists.");
  // The knowledge base's own error text must not reach the user; the general message takes its
  // place.
  f.knowledge.document_error = "disk I/O error";
  EXPECT_EQ(error_of(add_project_document(f.store, f.knowledge, a, 5)),
            "Something went wrong. Try again.");
  EXPECT_TRUE(remove_project_document(f.store, a, 5));
  // Document 77 was never linked. Removing it still succeeds, as the result is what was asked for.
  EXPECT_TRUE(remove_project_document(f.store, a, 77));
  EXPECT_EQ(*project_documents(f.store, a), std::vector<std::int64_t>{8});
}

TEST(Projects, ForgettingADocumentCleansProjectsAndAnswerLists) {
  Fixture f;
  auto a = f.create("A"), b = f.create("B");
  {
    auto locked = f.store.lock();
    // The answer lists cover the id in the middle of others, alone, absent, a NULL column and text
    // that is not JSON.
    exec(locked.db(),
         "INSERT INTO notes (id, title, started_at, answer_docs) VALUES (1, 'x', 0, '[3,5,8]'), "
         "(2, 'y', 0, '[5]'), (3, 'z', 0, NULL), (4, 'w', 0, 'not json'), (5, 'v', 0, '[8]');"
         "INSERT INTO project_documents VALUES (" +
             std::to_string(a) + ", 5), (" + std::to_string(b) + ", 5), (" + std::to_string(b) +
             ", 8);");
    // Works on the connection itself, so it runs under the lock taken above.
    ASSERT_TRUE(forget_document(locked.db(), 5));
  }
  // A list that loses its last id becomes an empty list, not NULL, and the text that cannot be
  // parsed is kept as it was.
  EXPECT_EQ(f.value<std::string>(
                "SELECT group_concat(ifnull(answer_docs, 'NULL'), ' ') FROM notes ORDER BY id"),
            "[3,8] [] NULL not json [8]");
  EXPECT_EQ(f.value<std::string>("SELECT group_concat(doc_id) FROM project_documents"), "8");
}

TEST(Projects, ScopedSearchPassesTheProjectsMaterial) {
  Fixture f;
  exec(f.store.lock().db(), "INSERT INTO notes (id, title, started_at) VALUES (4, 'M', 0)");
  auto a = f.create("A"), empty = f.create("Empty");
  f.knowledge.imported = {9};
  ASSERT_TRUE(add_project_document(f.store, f.knowledge, a, 9));
  ASSERT_TRUE(set_note_projects(f.store, 4, {a}));
  // An archived project can still be searched, with its documents and meetings as the scope.
  ASSERT_TRUE(archive_project(f.store, a));

  ASSERT_TRUE(search_knowledge_scoped("budget", 7, a, f.knowledge, f.store));
  const auto &query = f.knowledge.queries.back();
  EXPECT_EQ(query.text, "budget");
  // The same words go into both text fields of the query, and the limit is passed on unchanged.
  EXPECT_EQ(query.second_text, "budget");
  EXPECT_EQ(query.limit, 7u);
  EXPECT_EQ(query.kind, store::search::SourceKind::Both);
  ASSERT_TRUE(query.scope);
  EXPECT_EQ(query.scope->doc_ids, std::vector<std::int64_t>{9});
  EXPECT_EQ(query.scope->note_ids, std::vector<std::int64_t>{4});

  // A project without material gives a scope with empty lists. That must stay different from the
  // next search, which names no project and has no scope at all.
  ASSERT_TRUE(search_knowledge_scoped("budget", 7, empty, f.knowledge, f.store));
  EXPECT_TRUE(f.knowledge.queries.back().scope->doc_ids.empty());
  ASSERT_TRUE(search_knowledge_scoped("budget", 7, std::nullopt, f.knowledge, f.store));
  EXPECT_FALSE(f.knowledge.queries.back().scope);
  EXPECT_EQ(error_of(search_knowledge_scoped("budget", 7, 99, f.knowledge, f.store)),
            "That project no longer exists.");
}

TEST(Projects, DatabaseFailuresAreHiddenBehindOneMessage) {
  Fixture f;
  // Listing counts the meetings of each project and so needs this table, while creating a project
  // does not and still succeeds.
  exec(f.store.lock().db(), "DROP TABLE note_projects");
  EXPECT_EQ(error_of(list_projects(f.store, true)), "Something went wrong. Try again.");
  EXPECT_EQ(error_of(create_project(f.store, "A", std::nullopt)), "(ok)");
}

// A change the disk cannot take is the user's to mend, and said so in words; what was stored
// stays.
TEST(Projects, AFullDiskIsSaidInWordsAndLosesNothing) {
  Fixture f;
  EXPECT_EQ(error_of(create_project(f.store, "Kept", std::nullopt)), "(ok)");
  {
    auto locked = f.store.lock();
    // Capping the file at its present number of pages makes SQLite report a full disk as soon as
    // it needs one more, with no real disk to fill.
    const auto pages = locked.db().query_value<std::int64_t>("PRAGMA page_count");
    ASSERT_TRUE(pages);
    exec(locked.db(), "PRAGMA max_page_count = " + std::to_string(*pages));
  }
  std::string failed;
  // The first few projects may still fit into free room on existing pages. Each one carries the
  // longest brief allowed to use that up quickly, and the loop stops at the first message or after
  // 200 tries.
  for (int i = 0; i < 200 && failed.empty(); ++i)
    if (const std::string said = error_of(
            create_project(f.store, "P" + std::to_string(i), std::string(kMaxBriefChars, 'y')));
        said != "(ok)")
      failed = said;
  EXPECT_EQ(failed, "Tessaly can't save changes: the disk is full");
  // Reading still works on the full database, and "Kept" sorts before the names that begin with
  // "P".
  const auto listed = list_projects(f.store, true);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->front()["name"], "Kept");
}

} // namespace
} // namespace tessaly::store::projects
