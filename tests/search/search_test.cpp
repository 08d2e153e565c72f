// Search across everything over a real notes.db, a real history.db and a knowledge double:
// the four groups, their caps and orders, and how passages attach to meetings.
#include "src/search/search.h"

#include "tests/notes_store/store_fixture.h"
#include "tests/search/knowledge_double.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly::search {
namespace {

using notes_store::OrderedJson;
using notes_store::testing::exec;
using notes_store::testing::fresh_db;
using notes_store::testing::ok;
using testing::passage;

// Each test builds its own Fixture, so a table dropped or a double altered in one leaves the
// others alone. The rows are chosen so that a search for "budget" has more matches than a group's
// cap of five, and so that matches come through different fields.
struct Fixture {
  notes_store::NotesStore notes{fresh_db()};
  history::History history{ok(history::open_history_db(":memory:"))};
  testing::KnowledgeDouble knowledge;
  // Built from the three members above, so it has to stay declared after them: members are
  // initialised in declaration order.
  SearchServices services{notes, history, knowledge};

  Fixture() {
    // Note 9's summary is not a JSON list, and a search must still succeed with it there. To-do 3
    // can match "budget" only through the title of its note, to-do 2 only through its notes, and
    // to-do 4 is deleted and must stay out.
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
    std::int64_t at = 1;
    // Saved with times 1 to 8 and expected under ids 1 to 8, so "ωμέγα" is dictation 3 and "budget
    // w" is 7. Inserting a text in the middle shifts the ids the tests expect.
    for (const char *text : {"budget one", "the Budget", "ωμέγα", "budget x", "budget y",
                             "budget z", "budget w", "nothing"}) {
      history::NewDictation dictation;
      dictation.text = text;
      dictation.words = 1;
      ok(history::save_dictation(history.lock().db(), dictation, at++));
    }
    // Two passages share note 3, one has no note, one has no start time, and one points at note
    // 99, which is not in the database.
    knowledge.passages[SourceKind::Both] = {
        passage(11, 3, "p3 best", 100), passage(12, std::nullopt, "a document"),
        passage(13, 8, "p8", std::nullopt), passage(14, 3, "p3 second", 200),
        passage(15, 99, "gone meeting", 0)};
    auto doc = passage(21, std::nullopt, "doc text");
    // NaN has no JSON form and is written as null, which the expected document text relies on.
    doc.score = std::nan("");
    doc.page = 4;
    doc.section = "Intro";
    knowledge.passages[SourceKind::Documents] = {doc};
  }

  OrderedJson search(std::string_view query) {
    auto results = search_everything(services, query);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function with a result.
    EXPECT_TRUE(results) << results.error();
    return results ? *results : OrderedJson();
  }
};

// Keeps the list's order, so comparing the ids checks the sorting as well as the membership.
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
  // The ideographic space U+3000 counts as blank too, not just ASCII whitespace.
  EXPECT_EQ(f.search(" \t\u3000 ").dump(),
            R"({"meetings":[],"documents":[],"todos":[],"dictations":[]})");
  EXPECT_TRUE(f.knowledge.queries.empty());
}

TEST(SearchEverything, GroupsAreCappedAndOrdered) {
  Fixture f;
  auto results = f.search("  BUDGET ");
  // Title and summary matches newest first fill the cap; passage-only meetings are left out.
  EXPECT_EQ(ids(results["meetings"], "noteId"), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(
      results["meetings"][2].dump(),
      R"({"noteId":3,"title":"Budget review 3","startedAt":30,"startMs":100,"text":"p3 best"})");
  EXPECT_EQ(results["meetings"][1].dump(),
            R"({"noteId":4,"title":"Budget review 4","startedAt":40,"startMs":null,"text":null})");
  EXPECT_EQ(results["documents"].dump(),
            R"([{"id":21,"source":"Doc","text":"doc text","section":"Intro","page":4,)"
            R"("score":null,"noteId":null,"startMs":null}])");
  // To-do 7 also matches but would be the sixth, so the cap drops it.
  EXPECT_EQ(ids(results["todos"], "id"), (std::vector<std::int64_t>{1, 2, 3, 5, 6}));
  // Newest first: six texts contain the word, and the oldest, dictation 1, falls to the cap.
  EXPECT_EQ(ids(results["dictations"], "id"), (std::vector<std::int64_t>{7, 6, 5, 4, 2}));
  EXPECT_EQ(results["dictations"][0]["appName"], nullptr);
  EXPECT_EQ(results["todos"][1]["status"], "done");
  EXPECT_EQ(results["todos"][2]["note_title"], "Budget review 1");

  ASSERT_EQ(f.knowledge.queries.size(), 2u);
  for (const auto &query : f.knowledge.queries) {
    // The query arrives trimmed but with its letter case kept.
    EXPECT_EQ(query.text, "BUDGET");
    EXPECT_EQ(query.second_text, "BUDGET");
    EXPECT_FALSE(query.use_embedder);
    EXPECT_FALSE(query.scope);
  }
  // The wide query for both kinds feeds the meetings; the second supplies the documents group,
  // which is why passage 12 is not listed there.
  EXPECT_EQ(f.knowledge.queries[0].limit, 50u);
  EXPECT_EQ(f.knowledge.queries[0].kind, SourceKind::Both);
  EXPECT_EQ(f.knowledge.queries[1].limit, 5u);
  EXPECT_EQ(f.knowledge.queries[1].kind, SourceKind::Documents);
}

TEST(SearchEverything, PassagesAddMeetingsOnceWithTheirBestPassage) {
  Fixture f;
  // Only note 4 matches by title, so there is room for notes 3 and 8 from their passages. Note 3
  // appears once with its first passage, and note 99 is skipped.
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
  // Just the first is checked, since meetings found through the double's passages follow it.
  EXPECT_EQ(ids(results["meetings"], "noteId").front(), 6);
  EXPECT_EQ(ids(results["todos"], "id"), std::vector<std::int64_t>{8});
  EXPECT_TRUE(results["dictations"].empty());
  // The same word in its stored case is found, so the empty result above comes from case folding
  // and not from missing data.
  EXPECT_EQ(ids(f.search("ωμέγα")["dictations"], "id"), std::vector<std::int64_t>{3});
}

TEST(SearchEverything, AnyFailingReadFailsTheWholeSearch) {
  {
    Fixture f;
    f.knowledge.search_error = "knowledge: no such table: chunks_fts";
    auto results = search_everything(f.services, "budget");
    // Fatal, so that error() is not read from a search that succeeded.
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

} // namespace
} // namespace tessaly::search
