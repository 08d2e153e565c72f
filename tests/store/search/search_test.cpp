// Search across everything over a real notes.db, a real history.db and a knowledge double:
// the four groups, their caps and orders, and how passages attach to meetings.
#include "src/store/search/search.h"

#include "src/common/unicode_text.h"
#include "src/store/todos/todo_store.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/store/search/knowledge_double.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly::store::search {
namespace {

using store::OrderedJson;
using store::testing::exec;
using store::testing::fresh_db;
using store::testing::ok;
using testing::passage;

// The services refer to the three stores declared above them, and members are built in declaration
// order, so `services` has to stay last. Tests change the stores through the fixture afterwards,
// by dropping tables or scripting an error, and the next search sees the change.
struct Fixture {
  store::NotesStore notes{fresh_db()};
  store::history::History history{ok(store::history::open_history_db(":memory:"))};
  testing::KnowledgeDouble knowledge;
  SearchServices services{notes, history, knowledge};

  Fixture() {
    // Each row covers one rule. For "budget", notes 1 to 4 match by title and note 5 only by its
    // summary, while note 9 has a summary that is not a JSON list and must not match. To-do 2
    // matches only by its notes, to-do 3 only by the title of its meeting, and to-do 4 is deleted.
    // That leaves six matching to-dos, one more than a default group lists.
    exec(notes.lock().db(), R"sql(
INSERT INTO notes (id, title, started_at, status) VALUES
  (1, 'Budget review 1', 10, 'ready'), (2, 'Budget review 2', 20, 'ready'),
  (3, 'Budget review 3', 30, 'ready'), (4, 'Budget review 4', 40, 'ready'),
  (5, 'Plan', 50, 'ready'), (6, 'Ωμέγα sync', 60, 'ready'), (8, 'Other', 5, 'ready'),
  (9, 'Broken', 1, 'ready');
INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, highlights,
  generated_at) VALUES (5, '["The BUDGET was cut"]', '[]', '[]', '[]', '[]', 0),
  (9, 'budget, not a list', '[]', '[]', '[]', '[]', 0);
INSERT INTO todos (id, note_id, text, notes, status, position, origin, created_at) VALUES
  (1, NULL, 'Send budget', '', 'open', 1, 'manual', 0),
  (2, NULL, 'Call Ann', 'about the BUDGET', 'done', 2, 'manual', 0),
  (3, 1, 'Book room', '', 'open', 3, 'meeting', 0),
  (4, NULL, 'budget gone', '', 'deleted', 4, 'manual', 0),
  (5, NULL, 'Budget a', '', 'open', 5, 'manual', 0),
  (6, NULL, 'Budget b', '', 'open', 6, 'manual', 0),
  (7, NULL, 'Budget c', '', 'open', 7, 'manual', 0),
  (8, 6, 'ΩΜΈΓΑ notes', '', 'open', 8, 'meeting', 0);
)sql");
    // The time rises by one per dictation, so newest first is the same as highest id first. Six of
    // the eight texts contain "budget" in some case: ids 1, 2, 4, 5, 6 and 7.
    std::int64_t at = 1;
    for (const char *text : {"budget one", "the Budget", "ωμέγα", "budget x", "budget y",
                             "budget z", "budget w", "nothing"}) {
      store::history::NewDictation dictation;
      dictation.text = text;
      dictation.words = 1;
      ok(store::history::save_dictation(history.lock().db(), dictation, at++));
    }
    // Meeting 3 has two passages, so the tests can tell which one is kept. Passage 12 belongs to
    // no meeting, passage 13 has no start time, and passage 15 points at note 99, which is not in
    // the database.
    knowledge.passages[SourceKind::Both] = {
        passage(11, 3, "p3 best", 100), passage(12, std::nullopt, "a document"),
        passage(13, 8, "p8", std::nullopt), passage(14, 3, "p3 second", 200),
        passage(15, 99, "gone meeting", 0)};
    auto doc = passage(21, std::nullopt, "doc text");
    // JSON has no NaN, so this score must come out as null in the answer.
    doc.score = std::nan("");
    doc.page = 4;
    doc.section = "Intro";
    knowledge.passages[SourceKind::Documents] = {doc};
  }

  // Runs a search with the default arguments and fails the test with the error text if the search
  // fails. The empty value returned then only lets the test run on to its end.
  OrderedJson search(std::string_view query) {
    auto results = search_everything(services, query);
    EXPECT_TRUE(results) << results.error();
    return results ? *results : OrderedJson();
  }
};

// Reads one integer field from each item and keeps the list order, so a comparison checks both
// membership and order. The key must be present in each item; an empty list gives an empty vector.
std::vector<std::int64_t> ids(const OrderedJson &list, const char *key) {
  std::vector<std::int64_t> out;
  for (const auto &item : list)
    out.push_back(item[key].get<std::int64_t>());
  return out;
}

TEST(SearchEverything, BlankQueryAnswersFourEmptyGroupsWithoutReading) {
  Fixture f;
  // Any read would fail now.
  exec(f.notes.lock().db(), "DROP TABLE todos; DROP TABLE segments");
  exec(f.history.lock().db(), "DROP TABLE dictations");
  // The query mixes spaces, a tab and the ideographic space U+3000, so trimming has to know
  // Unicode white space and not just ASCII.
  EXPECT_EQ(f.search(" \t\u3000 ").dump(),
            R"({"meetings":[],"documents":[],"todos":[],"dictations":[]})");
  // The double records a query before it does anything else, so an empty record proves that it was
  // not asked.
  EXPECT_TRUE(f.knowledge.queries.empty());
}

TEST(SearchEverything, GroupsAreCappedAndOrdered) {
  Fixture f;
  // The padding and the capitals are deliberate: matching ignores both, while the knowledge base
  // is handed the trimmed text with its capitals kept, as checked below.
  auto results = f.search("  BUDGET ");
  // Title and summary matches newest first fill the cap; passage-only meetings are left out.
  EXPECT_EQ(ids(results["meetings"], "noteId"), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  // Meeting 3 is listed because of its title but still carries a passage. Passages 11 and 14 both
  // belong to it with equal scores, and the earlier one, at 100 ms, is kept.
  EXPECT_EQ(
      results["meetings"][2].dump(),
      R"({"noteId":3,"title":"Budget review 3","startedAt":30,"startMs":100,"text":"p3 best"})");
  // A meeting found by title alone keeps both passage keys, with null in them.
  EXPECT_EQ(results["meetings"][1].dump(),
            R"({"noteId":4,"title":"Budget review 4","startedAt":40,"startMs":null,"text":null})");
  // Documents come from the separate query for that kind, so passage 12, which only the mixed
  // query returns, is absent here.
  EXPECT_EQ(results["documents"].dump(),
            R"([{"id":21,"source":"Doc","text":"doc text","section":"Intro","page":4,)"
            R"("score":null,"noteId":null,"startMs":null}])");
  // To-do 7 also matches but is sixth and falls to the cap; to-do 4 is skipped because it is
  // deleted.
  EXPECT_EQ(ids(results["todos"], "id"), (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
  // Newest first, the matches are 7, 6, 5, 4, 2, 1, and the cap cuts off the last.
  EXPECT_EQ(ids(results["dictations"], "id"), (std::vector<std::int64_t>{7, 6, 5, 4, 2}));
  EXPECT_EQ(results["dictations"][0]["appName"], nullptr);
  // To-do 2 is done, and done to-dos are still found.
  EXPECT_EQ(results["todos"][1]["status"], "done");
  EXPECT_EQ(results["todos"][2]["note_title"], "Budget review 1");

  // One search asks the knowledge base twice. This check has to stop the test on failure, because
  // the two entries are indexed below.
  ASSERT_EQ(f.knowledge.queries.size(), 2u);
  for (const auto &query : f.knowledge.queries) {
    EXPECT_EQ(query.text, "BUDGET");
    EXPECT_EQ(query.second_text, "BUDGET");
    EXPECT_FALSE(query.use_embedder);
    EXPECT_FALSE(query.scope);
  }
  // The first query, for meetings, asks for far more passages than the group lists, since several
  // can belong to one meeting or to none. The second needs only the five documents shown.
  EXPECT_EQ(f.knowledge.queries[0].limit, 50u);
  EXPECT_EQ(f.knowledge.queries[0].kind, SourceKind::Both);
  EXPECT_EQ(f.knowledge.queries[1].limit, 5u);
  EXPECT_EQ(f.knowledge.queries[1].kind, SourceKind::Documents);
}

// Paged, every group counts all its hits and lists the page asked for; one group alone leaves
// the others empty but still counted. The default answer above carries no totals.
TEST(SearchEverything, APagedSearchCountsEveryGroupAndListsThePage) {
  Fixture f;
  // Passing a page, even a default one, is what adds the totals to the answer.
  auto paged = [&](SearchPage page) {
    auto results = search_everything(f.services, "budget", page);
    EXPECT_TRUE(results) << results.error();
    return results ? *results : OrderedJson();
  };
  const auto first = paged({});
  // Meetings count to 6: the five title and summary matches plus meeting 8, known only from a
  // passage. Note 99 is not counted because it no longer exists.
  EXPECT_EQ(first["totals"].dump(), R"({"meetings":6,"documents":1,"todos":6,"dictations":6})");
  EXPECT_EQ(ids(first["meetings"], "noteId"), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(ids(first["todos"], "id"), (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
  EXPECT_EQ(f.knowledge.queries.back().limit, 50u); // every document passage, to be counted

  // `key` names the id field of the group, which is "noteId" for meetings and "id" for the others.
  struct Case {
    Group group;
    const char *name, *key;
    std::size_t offset, limit;
    std::vector<std::int64_t> listed;
  };
  // Offsets count within the full ordered list of matches. To-dos match as 1, 2, 3, 5, 6, 7, so
  // offset 4 with limit 2 gives 6 and 7; dictations match as 7, 6, 5, 4, 2, 1, so offset 5 gives
  // 1. An offset at or past the end, such as 1 of 1 documents or 40 of 6 to-dos, gives an empty
  // page and not an error.
  for (const auto &c : {
           // Past the title matches: the meeting only a passage found, the gone one left out.
           Case{Group::Meetings, "meetings", "noteId", 5, 5, {8}},
           Case{Group::Meetings, "meetings", "noteId", 0, 100, {5, 4, 3, 2, 1, 8}},
           Case{Group::Todos, "todos", "id", 4, 2, {6, 7}},
           Case{Group::Dictations, "dictations", "id", 5, 5, {1}},
           Case{Group::Documents, "documents", "id", 1, 5, {}},
           Case{Group::Todos, "todos", "id", 40, 5, {}},
       }) {
    const auto results = paged({.group = c.group, .offset = c.offset, .limit = c.limit});
    EXPECT_EQ(ids(results[c.name], c.key), c.listed) << c.name << " from " << c.offset;
    for (const char *other : {"meetings", "documents", "todos", "dictations"}) {
      if (std::string_view(other) == c.name) continue;
      EXPECT_TRUE(results[other].empty()) << other;
    }
    // The totals must not depend on the chosen group, offset or limit.
    EXPECT_EQ(results["totals"], first["totals"]);
  }
  EXPECT_EQ(group_named("todos"), Group::Todos);
  EXPECT_EQ(group_named("notes"), std::nullopt);
  // These are the values just outside the accepted range, 0 and 101; the case with limit 100 above
  // shows that the upper bound itself is accepted.
  for (std::size_t limit : {std::size_t{0}, kPageLimitMax + 1}) {
    auto refused = search_everything(
        f.services, "budget", SearchPage{.group = std::nullopt, .offset = 0, .limit = limit});
    ASSERT_FALSE(refused) << limit;
    EXPECT_EQ(refused.error(), "A page of search hits holds 1 to 100.");
  }
  // A blank query with a page still answers with totals, each of them zero.
  EXPECT_EQ(search_everything(f.services, "  ", SearchPage{})->dump(),
            R"({"meetings":[],"documents":[],"todos":[],"dictations":[],)"
            R"("totals":{"meetings":0,"documents":0,"todos":0,"dictations":0}})");
}

TEST(SearchEverything, PassagesAddMeetingsOnceWithTheirBestPassage) {
  Fixture f;
  // Only meeting 4 has "review 4" in its title. The double returns its scripted passages whatever
  // the text, so meetings 3 and 8 join through passages, after the title match. Passage 14 must
  // not list meeting 3 again, passage 12 has no meeting, and note 99 is dropped.
  auto meetings = f.search("review 4")["meetings"];
  EXPECT_EQ(
      meetings.dump(),
      R"([{"noteId":4,"title":"Budget review 4","startedAt":40,"startMs":null,"text":null},)"
      R"({"noteId":3,"title":"Budget review 3","startedAt":30,"startMs":100,"text":"p3 best"},)"
      R"({"noteId":8,"title":"Other","startedAt":5,"startMs":null,"text":"p8"}])");
}

TEST(SearchEverything, UnicodeCaseForMeetingsAndTodosAsciiOnlyForDictations) {
  Fixture f;
  auto results = f.search("ΩΜΈΓΑ");
  // Only the first id is checked, because the scripted passages add further meetings behind the
  // title match.
  EXPECT_EQ(ids(results["meetings"], "noteId").front(), 6);
  EXPECT_EQ(ids(results["todos"], "id"), std::vector<std::int64_t>{8});
  // Dictation 3 holds the word in lower case. ASCII-only case folding leaves Greek letters alone,
  // so the capitals miss it and only the exact spelling on the next line finds it.
  EXPECT_TRUE(results["dictations"].empty());
  EXPECT_EQ(ids(f.search("ωμέγα")["dictations"], "id"), std::vector<std::int64_t>{3});
}

// Each block builds its own fixture, because each one breaks a different store: the knowledge
// base, the history and the notes. The other two stores still work, so a search that returned
// partial groups would be caught here.
TEST(SearchEverything, AnyFailingReadFailsTheWholeSearch) {
  {
    Fixture f;
    f.knowledge.search_error = "knowledge: no such table: chunks_fts";
    auto results = search_everything(f.services, "budget");
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), "knowledge: no such table: chunks_fts");
  }
  {
    Fixture f;
    exec(f.history.lock().db(), "DROP TABLE dictations");
    EXPECT_FALSE(search_everything(f.services, "budget"));
  }
  {
    Fixture f;
    exec(f.notes.lock().db(), "DROP TABLE todos");
    auto results = search_everything(f.services, "budget");
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), "no such table: todos");
  }
}

// SQLite filters the meetings and to-dos with our lower-casing. It must find exactly what the
// plain rules find over the whole lists (the notes as the list reads them, every to-do): the
// same meetings in the same order, ties of start time included, and the same to-dos with their
// people, whatever the summaries hold. Without passages, which the rules above cover.
void add_tricky_rows(Fixture &f) {
  // The double answers queries with the same passages whatever their text, which would add
  // meetings that the plain rules do not produce.
  f.knowledge.passages.clear();
  exec(f.notes.lock().db(), R"sql(
INSERT INTO notes (id, title, started_at, status) VALUES
  (21, 'Tie a', 100, 'ready'), (22, 'Tie b', 100, 'ready'), (23, 'Tie c', 100, 'ready'),
  (24, 'Escaped', 90, 'ready'), (25, 'Quoted', 80, 'ready'), (26, 'Accents', 70, 'ready'),
  (27, 'ΟΔΟΣ', 60, 'ready'), (28, 'Not a list', 50, 'ready'), (29, 'Mixed list', 40, 'ready'),
  (30, 'No outputs tie', 100, 'ready'), (31, 'Bad ' || char(255) || ' byte', 30, 'ready'),
  (32, 'Empty', 20, 'ready'), (33, 'Spaced', 15, 'ready'), (34, 'Trailing', 14, 'ready'),
  (35, 'Extra comma', 13, 'ready'), (36, 'Control', 12, 'ready');
INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, highlights,
  generated_at) VALUES
  (21, '["Forecast first"]', '[]', '[]', '[]', '[]', 0),
  (24, '["\u0046orecast plan", "zeta"]', '[]', '[]', '[]', '[]', 0),
  (25, '["She said \"ship it\" today"]', '[]', '[]', '[]', '[]', 0),
  (26, ' [ "Café — déjà vu" , "ΤΕΛΟΣ" ] ', '[]', '[]', '[]', '[]', 0),
  (27, '["ΟΔΟΣ ΣΑΣ"]', '[]', '[]', '[]', '[]', 0),
  (28, 'forecast, not a list', '[]', '[]', '[]', '[]', 0),
  (29, '["forecast", 3]', '[]', '[]', '[]', '[]', 0),
  (32, '[]', '[]', '[]', '[]', '[]', 0),
  (33, char(9) || '[ "Forecast spaced" ,"zeta"' || char(10) || ']' || char(13), '[]', '[]', '[]',
    '[]', 0),
  (34, '["forecast"] x', '[]', '[]', '[]', '[]', 0),
  (35, '["forecast",]', '[]', '[]', '[]', '[]', 0),
  (36, '["forecast' || char(9) || 'tab"]', '[]', '[]', '[]', '[]', 0);
INSERT INTO speakers (note_id, idx, name) VALUES (21, 0, 'Zoe'), (21, 1, 'Ann');
INSERT INTO participants (note_id, name, me) VALUES (21, 'Bob', 0), (21, 'Ann', 0), (21, 'Me', 1);
INSERT INTO todos (id, note_id, text, notes, status, position, origin, created_at) VALUES
  (31, 21, 'Phone Zed', '', 'open', 3, 'meeting', 0),
  (32, NULL, 'Send ΟΔΟΣ map', '', 'open', 1, 'manual', 0),
  (33, NULL, 'Plain', 'forecast in the notes', 'done', 2, 'manual', 0),
  (34, 26, 'From accents', '', 'open', 2, 'meeting', 0),
  (35, NULL, 'tie gone', '', 'deleted', 0, 'manual', 0),
  (36, NULL, 'Tie up', '', 'open', 5, 'manual', 0),
  (37, 62, 'Orphan tie', '', 'open', 4, 'meeting', 0);
)sql");
}

// Works out the expected answer the slow way: it loads the whole lists and applies the matching
// rules in C++. It returns the meeting ids and the complete to-do values, both cut at the group
// cap. The notes stay locked until it returns, so the search under test starts after the lock is
// released.
std::pair<std::vector<std::int64_t>, OrderedJson> by_the_rules(Fixture &f,
                                                               const std::string &query) {
  const std::string lowered = text::to_lower(text::trim(query));
  auto locked = f.notes.lock();
  const auto all_notes = ok(store::load_note_summaries(locked.db()));
  std::vector<std::int64_t> meetings;
  // The span only views `all_notes`, which must outlive the loop. Each call to the filter moves
  // the span past the hit it returns, and that is how the loop ends.
  std::span<const store::NoteSummary> remaining(all_notes);
  while (auto hit = filter_by_query_next(remaining, lowered))
    if (meetings.size() < kGroupCap) meetings.push_back(hit->note_id);
  OrderedJson todos = OrderedJson::array();
  for (const auto &todo : ok(store::todos::load_todos(locked.db()))) {
    // Lowers only the field, since the query was lowered once at the top.
    const auto has = [&](std::string_view field) {
      return text::to_lower(field).find(lowered) != std::string::npos;
    };
    // A to-do without a meeting title is judged by its text and notes alone. People are part of
    // the value but not of the match: " Ann " finds to-do 2, "Call Ann", but not to-do 31, whose
    // meeting has an Ann.
    if (todos.size() < kGroupCap &&
        (has(todo.text) || has(todo.notes) || (todo.note_title && has(*todo.note_title))))
      todos.push_back(store::todos::todo_value(todo));
  }
  return {meetings, todos};
}

TEST(SearchFiltering, FindsWhatTheRulesFindOverTheWholeLists) {
  Fixture f;
  add_tricky_rows(f);
  // The lone quote, bracket and comma would match the raw JSON of most summaries, so they show
  // whether the syntax leaks into the match. The single letters "e" and "a" match more rows than
  // the cap allows, which tests the order together with the cut. The Greek words cover accents and
  // both forms of the small sigma.
  const char *queries[] = {"tie",
                           "forecast",
                           "FORECAST plan",
                           "ship it",
                           "\"",
                           "[",
                           ",",
                           "café",
                           "DÉJÀ",
                           "ΟΔΟΣ",
                           "σας",
                           "τελος",
                           "οδοσ",
                           "e",
                           "a",
                           "\xFF",
                           "zeta",
                           "not a list",
                           "nothing at all",
                           " Ann ",
                           "budget",
                           "ωμέγα"};
  for (const char *query : queries) {
    const auto [meetings, todos] = by_the_rules(f, query);
    auto results = search_everything(f.services, query);
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(ids((*results)["meetings"], "noteId"), meetings) << query;
    // Comparing the dumps covers the order of the to-dos and each of their fields, people
    // included.
    EXPECT_EQ((*results)["todos"].dump(), todos.dump()) << query;
  }
}

TEST(SearchFiltering, SummariesMatchByTheirPointsAlone) {
  Fixture f;
  add_tricky_rows(f);
  // An escaped letter still matches, so does a list spaced out; a summary that is no list of
  // texts (a word after it, a trailing comma, a raw tab in a text, a number) has no points.
  EXPECT_EQ(ids(f.search("forecast")["meetings"], "noteId"),
            (std::vector<std::int64_t>{21, 24, 33}));
  // The stored summary has the quotes escaped with backslashes, so the bare quote in the query
  // matches only the decoded text.
  EXPECT_EQ(ids(f.search("ship it\" today")["meetings"], "noteId"), std::vector<std::int64_t>{25});
  // ΤΕΛΟΣ ends in a final sigma.
  EXPECT_EQ(ids(f.search("τελος")["meetings"], "noteId"), std::vector<std::int64_t>{26});
  // This is the separator between the two points of note 24 as stored. A match must lie within one
  // point and not run across the list.
  EXPECT_TRUE(f.search("\", \"")["meetings"].empty());
  // The to-do of a meeting carries that meeting's people, as in the list.
  const auto todos = f.search("phone zed")["todos"];
  ASSERT_EQ(todos.size(), 1u);
  // The names come from the speakers and the participants together, sorted, with Ann listed once
  // although she is in both tables. The participant marked as `me` is left out.
  EXPECT_EQ(todos[0]["people"].dump(), R"(["Ann","Bob","Zoe"])");
}

} // namespace
} // namespace tessaly::store::search
