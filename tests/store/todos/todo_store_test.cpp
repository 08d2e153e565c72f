// The to-do store: the list and its JSON, the user's edits with their events and messages, the
// cloud views and people matching.
#include "src/store/todos/todo_store.h"

#include "tests/store/notes/store_fixture.h"
#include "tests/support/time_zone.h"

#include <gmock/gmock.h>

namespace tessaly::store::todos {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One string for each event with actor, kind and detail, in the order load_todo_events returns
// them: by event time, earliest first.
std::vector<std::string> event_rows(db::Connection &db, std::int64_t id) {
  std::vector<std::string> rows;
  for (const auto &event : ok(load_todo_events(db, id))) {
    rows.push_back(event.actor + " " + event.kind + " " + compact_json(event.detail));
  }
  return rows;
}

TEST(TodoStore, ListOrderPeopleAndJson) {
  auto db = fresh_db();
  EXPECT_EQ(write_todos_json(ok(load_todos(db))), "[]");
  EXPECT_EQ(ok(insert_manual_todo(db, " First ", std::nullopt, std::nullopt, std::nullopt)), 1);
  EXPECT_EQ(value<double>(db, "SELECT position FROM todos"), 1.0);
  // Sets up the awkward rows: to-do 3 is deleted but has the highest position, 4 points to a note
  // that does not exist, and "Ann" is both a participant and a speaker.
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (5, 'Sync', 1000);"
           "INSERT INTO participants (note_id, name, me) VALUES (5, 'Ann', 0), (5, 'Sam', 1), "
           "(5, 'Zoe', 0);"
           "INSERT INTO speakers VALUES (5, 0, 'Ann'), (5, 1, 'Bob');"
           "INSERT INTO todos (id, note_id, text, position, status, created_at) VALUES "
           "(2, 5, 'b', 1.5, 'done', 2), (3, 5, 'c', 7, 'deleted', 3), (4, 9, 'd', 1, 'open', 4)");
  EXPECT_EQ(ok(insert_manual_todo(db, "Later", "2025-3-7", 5, 1200)), 5);
  // One past the 7 of to-do 3: deleted to-dos still count when the next position is chosen.
  EXPECT_EQ(value<double>(db, "SELECT position FROM todos WHERE id = 5"), 8.0);
  EXPECT_EQ(value<std::string>(db, "SELECT due_date FROM todos WHERE id = 5"), "2025-03-07");

  const auto todos = ok(load_todos(db));
  std::vector<std::int64_t> ids;
  for (const auto &todo : todos)
    ids.push_back(todo.id);
  // Sorted by position, without the deleted to-do. 1 and 4 share position 1.0 and the lower id
  // goes first, although 4 has the earlier creation time.
  EXPECT_THAT(ids, ElementsAre(1, 4, 2, 5));
  // Participants and named speakers are merged, sorted and listed once each; Sam is left out
  // because that participant is marked as me.
  EXPECT_THAT(todos[2].people, ElementsAre("Ann", "Bob", "Zoe"));
  // With its note missing, the to-do stays in the list, with no people and no title.
  EXPECT_THAT(todos[1].people, IsEmpty());
  EXPECT_FALSE(todos[1].note_title);
  const std::string json = write_todos_json({todos[3]});
  // The creation time comes from the clock, so the JSON is compared in two pieces, before and
  // after it.
  EXPECT_EQ(json.substr(0, json.find("\"created_at\"")),
            R"([{"id":5,"note_id":5,"note_title":"Sync","note_started_at":1000,)"
            R"("source_index":null,"text":"Later","owner":"me","due_date":"2025-03-07",)"
            R"("due_text":null,"at_ms":1200,"notes":"","status":"open","position":8.0,)"
            R"("origin":"manual",)");
  EXPECT_THAT(json.substr(json.find("\"completed_at\"")),
              R"("completed_at":null,"people":["Ann","Bob","Zoe"]}])");
  EXPECT_THAT(event_rows(db, 5), ElementsAre(R"(me created {"note_id":5,"at_ms":1200})"));
}

TEST(TodoStore, EditsWriteEventsAndRefuseBadInput) {
  auto db = fresh_db();
  const auto id =
      ok(insert_manual_todo(db, "Send me the deck", std::nullopt, std::nullopt, std::nullopt));
  struct Case {
    Status status;
    std::string error;
  };
  // The calls run in order on one database while the array is being built, so the refusals have
  // all happened before the loop starts. map discards the new id, so an insert's result fits the
  // Status field. The last two rows each pair a valid change with a bad one in the same batch.
  const Case cases[] = {
      {insert_manual_todo(db, "   ", std::nullopt, std::nullopt, std::nullopt).map([](auto) {}),
       "Invalid parameter name: empty to-do"},
      {insert_manual_todo(db, "x", "2025-13-01", std::nullopt, std::nullopt).map([](auto) {}),
       "Invalid parameter name: bad date 2025-13-01"},
      {update_todo_text(db, id, "\t "), "Invalid parameter name: empty to-do"},
      {update_todo_owner(db, id, " "), "Invalid parameter name: empty owner"},
      {update_todo_text(db, 99, "x"), "Query returned no rows"},
      {update_todo_position(db, 99, 1.0), "Query returned no rows"},
      {update_todo_status(db, {{id, "done"}, {id, "Done"}}), "Invalid parameter name: Done"},
      {update_todo_due(db, {{id, "2025-01-02"}, {99, "2025-01-02"}}), "Query returned no rows"},
  };
  for (const auto &c : cases) {
    // The error may be read only after this has shown that there is one.
    ASSERT_FALSE(c.status) << c.error;
    EXPECT_EQ(c.status.error().message, c.error);
  }
  // Status, edited flag and date are as they were at the start. The valid first halves of the two
  // failed batches were therefore not kept: a batch applies whole or not at all.
  EXPECT_EQ(value<std::string>(db, "SELECT status || user_edited || COALESCE(due_date, '-') "
                                   "FROM todos"),
            "open0-");
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todos"), 1);

  // Changing the owner also puts the new name in place of "me" in the text, and both changes are
  // covered by one owner event.
  ok(update_todo_owner(db, id, " Alex "));
  EXPECT_EQ(value<std::string>(db, "SELECT text || '|' || owner FROM todos"),
            "Send Alex the deck|Alex");
  // After trimming, the text equals the stored one, yet an edited event is logged with the same
  // "from" and "to".
  ok(update_todo_text(db, id, "  Send Alex the deck "));
  // Three changes to one to-do in order. The first is stored as 2025-03-07, the second is equal to
  // it and logs nothing, and the third clears the date. The batch leaves two due events.
  ok(update_todo_due(db, {{id, "2025-3-7"}, {id, "2025-03-07"}, {id, std::nullopt}}));
  // Clearing a date that is already empty logs nothing, and neither does the move on the next
  // line.
  ok(update_todo_due(db, {{id, std::nullopt}}));
  ok(update_todo_position(db, id, 0.25));
  EXPECT_THAT(
      event_rows(db, id),
      ElementsAre("me created {\"note_id\":null,\"at_ms\":null}",
                  "me owner {\"from\":\"me\",\"to\":\"Alex\"}",
                  "me edited {\"from\":\"Send Alex the deck\",\"to\":\"Send Alex the deck\"}",
                  "me due {\"to\":\"2025-03-07\"}", "me due {\"to\":null}"));
}

TEST(TodoStore, StatusChangesAndCompletionTimes) {
  auto db = fresh_db();
  exec(db, "INSERT INTO todos (id, text, created_at) VALUES (1, 'a', 1)");
  ok(update_todo_status(db, {{1, "done"}}));
  const auto first = value<std::int64_t>(db, "SELECT completed_at FROM todos");
  // A recognisable value in place of the real time, to show whether a later change writes the
  // column again.
  exec(db, "UPDATE todos SET completed_at = 123");
  // Going through deleted and back to done keeps the 123: deleting does not clear the completion
  // time, and done does not overwrite one that is there.
  ok(update_todo_status(db, {{1, "deleted"}, {1, "done"}}));
  EXPECT_EQ(value<std::int64_t>(db, "SELECT completed_at FROM todos"), 123);
  // The to-do is already done, so no event is added; the four events below come from the other
  // four changes.
  ok(update_todo_status(db, {{1, "done"}}));
  ok(update_todo_status(db, {{1, "open"}}));
  EXPECT_FALSE(value<std::optional<std::int64_t>>(db, "SELECT completed_at FROM todos"));
  EXPECT_GT(first, 0);
  EXPECT_THAT(event_rows(db, 1),
              ElementsAre("me done {}", "me deleted {}", "me done {}", "me reopened {}"));
  exec(db, "INSERT INTO todo_events (todo_id, at, actor, kind, detail) VALUES (1, 0, 'me', 'x', "
           "'{bad')");
  // Detail that is not valid JSON is read as null instead of failing the whole list. Its time of 0
  // puts the event first, although it was inserted last.
  EXPECT_EQ(event_rows(db, 1).front(), "me x null");
}

TEST(TodoStore, CloudViewsAndPeopleMatching) {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at, cleanup_mode) VALUES "
           "(1, 'Old', 1000, 'cloud'), (2, 'New', 2000, 'cloud'), (3, 'Local', 3000, 'local_only'),"
           "(4, 'Now', 4000, 'cloud');"
           "INSERT INTO participants (note_id, name, me) VALUES (4, 'dana  lee', 0), (4, 'Me', 1),"
           "(2, 'Sam', 0);"
           "INSERT INTO todos (id, note_id, text, owner, due_date, due_text, status, position, "
           "created_at) VALUES "
           "(1, 1, 'a', 'Dana', NULL, 'friday', 'open', 1, 1),"
           "(2, 2, 'b', 'Sam', '2025-01-02', 'friday', 'open', 2, 1),"
           "(3, 3, 'c', 'Dana', NULL, NULL, 'open', 3, 1),"
           "(4, 4, 'd', 'Dana', NULL, NULL, 'open', 4, 1),"
           "(5, NULL, 'e', 'Dana', NULL, NULL, 'open', 5, 1),"
           "(6, 2, 'f', 'Me', NULL, NULL, 'done', 6, 1)");
  std::vector<std::int64_t> ids;
  for (const auto &todo : ok(load_open_cloud_todos(db)))
    ids.push_back(todo.id);
  // To-do 3 belongs to a local-only note, 5 has no note and 6 is done.
  EXPECT_THAT(ids, ElementsAre(1, 2, 4));
  ids.clear();
  for (const auto &todo : ok(load_open_todos_of_people(db, 4)))
    ids.push_back(todo.id);
  // Of the people in note 4, "dana  lee" matches the owner "Dana". To-do 4 is left out because it
  // belongs to note 4 itself, 3 is from a local-only note, 5 has no note, and Sam took no part in
  // note 4.
  EXPECT_THAT(ids, ElementsAre(1));

  std::vector<std::string> records;
  for (const auto &record : todos_for_cloud(ok(load_todos(db)))) {
    records.push_back(compact_json(record));
  }
  // The notes began a few seconds after the epoch: a local date, 1969 west of UTC.
  const std::string day = tessaly::testing::local_date(1000);
  // The newest note comes first and the to-do without a note last. Nothing is filtered at this
  // stage: the local note's to-do and the finished one are present because load_todos returned
  // them. A real date goes before the due phrase, so to-do 2 shows 2025-01-02, while 1 falls back
  // to "friday".
  EXPECT_THAT(records,
              ElementsAre(R"({"id":4,"text":"d","owner":"Dana","due":null,"note":"Now",)"
                          "\"date\":\"" +
                              day + "\"}",
                          R"({"id":3,"text":"c","owner":"Dana","due":null,"note":"Local",)"
                          "\"date\":\"" +
                              day + "\"}",
                          R"({"id":2,"text":"b","owner":"Sam","due":"2025-01-02","note":"New",)"
                          "\"date\":\"" +
                              day + "\"}",
                          R"({"id":6,"text":"f","owner":"Me","due":null,"note":"New",)"
                          "\"date\":\"" +
                              day + "\"}",
                          R"({"id":1,"text":"a","owner":"Dana","due":"friday","note":"Old",)"
                          "\"date\":\"" +
                              day + "\"}",
                          R"({"id":5,"text":"e","owner":"Dana","due":null,"note":null,)"
                          R"("date":null})"));
  // The first 50 have no note start and the other 200 start at their own index. At most 200 are
  // kept after sorting newest first, which runs from 249 down to 50 and cuts exactly the undated
  // ones.
  std::vector<Todo> many(250);
  for (int i = 0; i < 250; ++i) {
    many[i].id = i;
    if (i >= 50) many[i].note_started_at = i;
  }
  const auto kept = todos_for_cloud(many);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front()["id"], 249);
  EXPECT_EQ(kept.back()["id"], 50);
}

TEST(TodoStore, PeopleMatchingRules) {
  // Whole names are compared, so "mel" is a person although it begins with "me". "speaker" is a
  // placeholder only when a number follows.
  for (std::string placeholder : {"", "me", "you", "them", "brevant", "speaker 12"}) {
    EXPECT_TRUE(is_placeholder_person(placeholder)) << placeholder;
  }
  for (std::string person : {"speaker a", "speaker", "mel"}) {
    EXPECT_FALSE(is_placeholder_person(person)) << person;
  }
  // The no-break space counts as white space and merges with the space after it. Lower-casing must
  // look at the position in the word, as a capital sigma at its end becomes ς and elsewhere σ.
  EXPECT_EQ(collapse_whitespace("  ΟΔΥΣΣΕΥΣ\u00A0 Lee "), "οδυσσευς lee");
  struct Case {
    std::vector<std::string> names;
    std::string name;
    bool matches;
  };
  // A first name matches a full name in either direction, but only as a whole word from the start,
  // so "Dan" does not match "Dana" and "Lee" does not match "Dana Lee". Placeholders do not match
  // even when equal, and "Me" in a list does not stop "Bo" from being found.
  const Case cases[] = {
      {{"Dana"}, "dana  Lee", true}, {{"Dana Lee"}, "DANA", true},        {{"Dan"}, "Dana", false},
      {{"Lee"}, "Dana Lee", false},  {{"Speaker 1"}, "speaker 1", false}, {{}, "Dana", false},
      {{"Me", "Bo"}, "bo", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(match_participant_name(c.names, c.name), c.matches) << c.name;
}

} // namespace
} // namespace tessaly::store::todos
