// To-do suggestions: their once-per-kind rules, accepting and dismissing with events, focus
// picks and the listing.
#include "src/store/todos/suggestions.h"

#include "tests/store/notes/store_fixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace tessaly::store::todos {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Notes 1 and 2 started on Wednesday 2025-03-12; to-dos 1 to 4 in various states.
db::Connection suggestion_db() {
  // The four to-dos differ in what can be suggested for them: 1 and 4 are open with no due text, 2
  // already has a due text, and 3 is done. None is tied to a note, so the day a phrase counts from
  // comes from the note id passed with the suggestions.
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'Mon', 1741780800000), "
           "(2, 'Tue', 1741780800000);"
           "INSERT INTO todos (id, text, due_text, status, created_at) VALUES "
           "(1, 'a', NULL, 'open', 1), (2, 'b', 'soon', 'open', 1), (3, 'c', NULL, 'done', 1), "
           "(4, 'd', NULL, 'open', 1)");
  return db;
}

// Packs each suggestion into one string of to-do id, kind and due date, with "-" for no date:
// "1due2025-03-14".
std::vector<std::string> listed(db::Connection &db) {
  std::vector<std::string> rows;
  for (const auto &s : ok(load_todo_suggestions(db))) {
    rows.push_back(std::to_string(s.todo_id) + s.kind + s.due_date.value_or("-"));
  }
  return rows;
}

TEST(TodoSuggestions, DueAndDoneAreOfferedOncePerTodo) {
  auto db = suggestion_db();
  // Only the first of the five is stored. To-do 2 has a due text, 3 is done, "sometime" resolves
  // to no date and 9 does not exist. They are skipped without an error, so one unusable entry does
  // not cost the others.
  ok(insert_due_suggestions(db, 1,
                            {{1, "said Friday", "friday", 5},
                             {2, "r", "friday", {}},
                             {3, "r", "friday", {}},
                             {4, "r", "sometime", {}},
                             {9, "r", "friday", {}}}));
  // To-do 1 already has a due suggestion, so this one is dropped and the date stays the 14th, not
  // the 13th that "tomorrow" would give.
  ok(insert_due_suggestions(db, 2, {{1, "again", "tomorrow", {}}}));
  // Done suggestions are limited separately from due ones: the first is kept beside the due
  // suggestion, to-do 3 is done already, and "twice" repeats the kind for to-do 1.
  ok(insert_done_suggestions(db, 1, {{1, "did it", 7}, {3, "r", {}}, {1, "twice", {}}}));
  EXPECT_THAT(listed(db), ElementsAre("1due2025-03-14", "1done-"));
  // An unknown note is an error even with an empty list, so the note is looked up whether or not
  // there is anything to insert.
  EXPECT_EQ(insert_due_suggestions(db, 77, {}).error().message, "Query returned no rows");

  // Kept for its id too, which the dismissal further down needs after the listing has changed.
  const auto first = ok(load_todo_suggestions(db)).front();
  std::string json = compact_json(todo_suggestion_value(first));
  const auto created = json.find(R"("created_at":)");
  // The creation time comes from the clock, so the text from the key up to the next comma is
  // replaced by a fixed T before comparing.
  json.replace(created, json.find(',', created) - created, R"("created_at":T)");
  EXPECT_EQ(json, R"({"id":1,"todo_id":1,"kind":"due","reason":"said Friday","source_note_id":1,)"
                  R"("source_note_title":"Mon","source_note_started_at":1741780800000,"at_ms":5,)"
                  R"("created_at":T,"due_date":"2025-03-14"})");

  // A date set by the user hides the due suggestion; clearing it brings it back.
  exec(db, "UPDATE todos SET due_date = '2025-04-01' WHERE id = 1");
  EXPECT_THAT(listed(db), ElementsAre("1done-"));
  exec(db, "UPDATE todos SET due_date = NULL WHERE id = 1");

  ok(dismiss_suggestion(db, first.id));
  // The dismissed suggestion still counts as the one due offer for this to-do, so a later note
  // cannot raise it again.
  ok(insert_due_suggestions(db, 2, {{1, "later", "friday", {}}}));
  EXPECT_THAT(listed(db), ElementsAre("1done-"));
}

TEST(TodoSuggestions, AcceptingAppliesTheSuggestionAndLogsIt) {
  auto db = suggestion_db();
  exec(db, "INSERT INTO todo_suggestions (id, todo_id, kind, reason, created_at, due_date) "
           "VALUES (1, 1, 'due', 'r', 1, '2025-03-07');"
           "INSERT INTO todo_suggestions (id, todo_id, kind, reason, created_at) VALUES "
           "(2, 4, 'done', 'finished', 1), (3, 4, 'focus', 'now', 1)");
  ok(accept_suggestion(db, 1));
  ok(accept_suggestion(db, 2));
  // The date and the user_edited flag are joined: "2025-03-07" followed by 1. Accepting counts as
  // an edit by the user.
  EXPECT_EQ(value<std::string>(db, "SELECT due_date || user_edited FROM todos WHERE id = 1"),
            "2025-03-071");
  EXPECT_EQ(value<std::string>(db, "SELECT status || user_edited || (completed_at > 0) FROM "
                                   "todos WHERE id = 4"),
            "done11");
  EXPECT_THAT(column<std::string>(db, "SELECT todo_id || kind || detail FROM todo_events "
                                      "ORDER BY id"),
              ElementsAre(R"(1suggestion_accepted{"kind":"due","reason":"r","to":"2025-03-07"})",
                          R"(4suggestion_accepted{"kind":"done","reason":"finished","to":null})"));
  // Four different causes give one error: 1 and 2 were accepted above, 3 is a focus pick, which
  // cannot be accepted, and 99 does not exist.
  for (std::int64_t id : {1, 2, 3, 99}) {
    EXPECT_EQ(accept_suggestion(db, id).error().message, "Query returned no rows") << id;
  }
  // The refused accept left the focus pick open, so it can be dismissed once; the second attempt
  // finds nothing open.
  ok(dismiss_suggestion(db, 3));
  EXPECT_EQ(dismiss_suggestion(db, 3).error().message, "Query returned no rows");
}

// A suggestion whose to-do is gone, or was deleted, cannot be accepted and leaves no event.
TEST(TodoSuggestions, AcceptingForAMissingOrDeletedTodoFails) {
  auto db = suggestion_db();
  exec(db, "INSERT INTO todo_suggestions (id, todo_id, kind, reason, created_at) VALUES "
           "(1, 42, 'done', 'r', 1), (2, 4, 'done', 'r', 1);"
           "UPDATE todos SET status = 'deleted' WHERE id = 4");
  for (std::int64_t id : {1, 2}) {
    EXPECT_EQ(accept_suggestion(db, id).error().message, "Query returned no rows");
  }
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todo_events"), 0);
  // Both suggestions are still open, so a failed accept changes neither the suggestion nor the
  // event log.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todo_suggestions WHERE status = "
                                    "'open'"),
            2);
}

TEST(TodoSuggestions, FocusPicksAreReplacedAndADismissedPickNeverReturns) {
  auto db = suggestion_db();
  // To-do 3 is done, so its pick is left out without failing the call.
  ok(replace_focus_suggestions(db, {{1, "first"}, {3, "done already"}}));
  EXPECT_THAT(listed(db), ElementsAre("1focus-"));
  ok(dismiss_suggestion(db, ok(load_todo_suggestions(db)).front().id));
  ok(replace_focus_suggestions(db, {{4, "a"}}));
  // The pick for 4 is replaced by a new one, while the pick for 1 is blocked by its earlier
  // dismissal.
  ok(replace_focus_suggestions(db, {{1, "again"}, {4, "b"}}));
  EXPECT_THAT(listed(db), ElementsAre("4focus-"));
  ok(replace_focus_suggestions(db, {}));
  EXPECT_THAT(listed(db), IsEmpty());
  // Replaced picks are deleted outright. The row left over is the dismissed one, which has to stay
  // because it is what blocks to-do 1 from being picked again.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todo_suggestions"), 1);
}

} // namespace
} // namespace tessaly::store::todos
