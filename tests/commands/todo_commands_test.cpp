// The to-do commands through dispatch_command over a real notes file: their answers, the
// store's refusals as texts, all-or-nothing lists, and the one event that adding sends.
#include "src/commands/dispatch.h"
#include "src/store/notes/notes_store.h"
#include "src/store/todos/suggestions.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using store::NotesStore;
using testing::FakeHost;
using testing::make_call;

// Drives the to-do commands end to end: each test sends a command name and JSON arguments through
// the dispatcher, then reads the result back with the list commands, not from the tables. The
// fixture ties one store to one fake host, so the commands find the store through the host's
// states and the host collects the events they send. Refusals are compared as whole texts where
// the wording is fixed. Each test starts with a fresh store, which is why literal ids such as 1
// and 2 follow the order of the adds.
constexpr std::string_view kNoRows = "Query returned no rows";

// An answer is JSON even when it is a refusal, so the expected text has to be dumped too: kNoRows
// becomes "Query returned no rows" with the quotes as part of the string.
std::string text_answer(std::string_view text) {
  return Json(text).dump();
}

class TodoCommands : public ::testing::Test {
protected:
  // The order matters: the store is built on an in-memory database, then given its file, and only
  // then handed to the host, so no command can meet a store that is not open.
  void SetUp() override {
    auto db = store::open_in_memory_notes_db();
    ASSERT_TRUE(db) << db.error().message;
    store = std::make_shared<NotesStore>(std::move(*db));
    auto opened = store::open_notes_file(*store, (dir / "notes.db").string());
    ASSERT_TRUE(opened) << opened.error().message;
    host->states().manage(store);
  }

  Answer call(std::string name, std::string_view json) {
    return testing::dispatch_now(std::move(name), json, host);
  }

  // A refusal fails the test here and comes back as null. Many changes also answer null on
  // success, so comparing with Json() alone could not tell the two apart; the check on answer.ok
  // does.
  Json ok(std::string name, const char *json) {
    Answer answer = call(name, json);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? Json::parse(answer.json) : Json();
  }

  // Returns the new to-do's id, which is the whole answer of add_todo.
  std::int64_t add(const char *text) { return ok("add_todo", text).get<std::int64_t>(); }

  // The row of one to-do as the list answers it.
  Json listed(std::int64_t id) {
    for (const Json &todo : ok("list_todos", "{}"))
      if (todo["id"] == id) return todo;
    // Null means the id is not in the list, which is how a deleted to-do is recognised.
    return Json();
  }

  // The kinds stay in the order the command answers them, and the tests expect "created" first. In
  // the format string doubled braces stand for single ones, so id 1 gives {"id":1}.
  std::vector<std::string> event_kinds(std::int64_t id) {
    std::vector<std::string> kinds;
    for (const Json &event : ok("list_todo_events", fmt::format(R"({{"id":{}}})", id).c_str()))
      kinds.push_back(event["kind"].get<std::string>());
    return kinds;
  }

  // Reaches rows that no to-do command writes. The ASSERT leaves only this helper, so a failed
  // statement marks the test failed but the caller goes on.
  void exec(const char *sql) {
    auto locked = store->lock();
    auto done = locked->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Declared first so that it is destroyed last, after the host and the store that use the file
  // inside it.
  tessaly::testing::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<NotesStore> store;
};

TEST_F(TodoCommands, AddTrimsAnswersTheIdAndAnnouncesIt) {
  std::int64_t id = add(R"({"text": "  send the deck  ", "due": "2025-03-07", "atMs": 1500})");
  Json todo = listed(id);
  EXPECT_EQ(todo["text"], "send the deck");
  EXPECT_EQ(todo["owner"], "me");
  EXPECT_EQ(todo["origin"], "manual");
  EXPECT_EQ(todo["due_date"], "2025-03-07");
  EXPECT_EQ(todo["at_ms"], 1500);
  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->events[0].window, "");
  EXPECT_EQ(host->events[0].event, "todos-changed");
  EXPECT_EQ(host->events[0].payload, Json(id));

  Json events = ok("list_todo_events", fmt::format(R"({{"id":{}}})", id).c_str());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "created");
  EXPECT_EQ(events[0]["actor"], "me");
  EXPECT_TRUE(events[0]["detail"].is_object()); // written as JSON, not as a quoted text
  EXPECT_EQ(events[0]["detail"]["at_ms"], 1500);

  EXPECT_EQ(add(R"({"text": "second"})"), id + 1);
  EXPECT_EQ(ok("list_todos", "{}").size(), 2u);
  // Reading the events of an unknown id is an empty list, not a refusal, unlike changing an
  // unknown to-do.
  EXPECT_EQ(ok("list_todo_events", R"({"id": 999})"), Json::array());
}

TEST_F(TodoCommands, AddRefusalsStoreNothingAndEmitNothing) {
  struct Case {
    const char *args;
    std::string error;
  };
  const Case cases[] = {
      {R"({"text": "   "})", "Invalid parameter name: empty to-do"},
      {R"({"text": "x", "due": "07/03/2025"})", "Invalid parameter name: bad date 07/03/2025"},
  };
  for (const Case &c : cases) {
    Answer answer = call("add_todo", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, text_answer(c.error)) << c.args;
  }
  // A fractional note id fails while the arguments are decoded. Only the field's name is looked
  // for, so the rest of that wording may change freely.
  Answer undecodable = call("add_todo", R"({"text": "x", "noteId": 1.5})");
  EXPECT_FALSE(undecodable.ok);
  EXPECT_NE(undecodable.json.find("noteId"), std::string::npos) << undecodable.json;
  EXPECT_FALSE(call("add_todo", "{}").ok);

  // The bad date and the bad note id both came with a usable text, so an empty list shows that no
  // row was written before the refusal.
  EXPECT_EQ(ok("list_todos", "{}"), Json::array());
  EXPECT_TRUE(host->events.empty());
}

TEST_F(TodoCommands, SingleChangesWriteAndRecordTheirEvents) {
  std::int64_t id = add(R"({"text": "call Ann about Bob", "due": "2025-03-07"})");
  EXPECT_EQ(ok("edit_todo", R"({"id": 1, "text": " call Ann about Bob today "})"), Json());
  EXPECT_EQ(ok("set_todo_owner", R"({"id": 1, "owner": "Ann"})"), Json());
  EXPECT_EQ(ok("set_todo_status", R"({"id": 1, "status": "done"})"), Json());
  // A position may be fractional, which lets a to-do land between two neighbours. Moving leaves no
  // entry in the event list checked below.
  EXPECT_EQ(ok("move_todo", R"({"id": 1, "position": 2.5})"), Json());
  EXPECT_EQ(ok("set_todo_due", R"({"id": 1})"), Json()); // a missing due clears the date
  EXPECT_EQ(ok("set_todo_due", R"({"id": 1, "due": null})"), Json()); // already none

  Json todo = ok("list_todos", "{}")[0];
  EXPECT_EQ(todo["text"], "call Ann about Bob today");
  EXPECT_EQ(todo["owner"], "Ann");
  EXPECT_EQ(todo["status"], "done");
  EXPECT_EQ(todo["position"], 2.5);
  EXPECT_TRUE(todo["due_date"].is_null());
  // Six changes give four events after "created": the move records none, and clearing a date that
  // is already gone adds no second "due". A status change is recorded under the status itself,
  // here "done".
  EXPECT_EQ(event_kinds(id),
            (std::vector<std::string>{"created", "edited", "owner", "done", "due"}));
  EXPECT_EQ(host->events.size(), 1u); // only the add announced itself
}

TEST_F(TodoCommands, RefusalsAnswerTheStoreTextAndChangeNothing) {
  add(R"({"text": "keep me", "due": "2025-03-07"})");
  struct Case {
    const char *command;
    const char *args;
    std::string error;
  };
  // The cases pair either a bad value with the existing id 1 or a good value with id 9, which was
  // never added. Clearing a date on id 9 is refused as well, although clearing an absent date on
  // an existing to-do succeeds.
  const Case cases[] = {
      {"set_todo_status", R"({"id": 1, "status": "archived"})", "Invalid parameter name: archived"},
      {"set_todo_status", R"({"id": 1, "status": ""})", "Invalid parameter name: "},
      {"set_todo_due", R"({"id": 1, "due": "2025-13-40"})",
       "Invalid parameter name: bad date 2025-13-40"},
      {"edit_todo", R"({"id": 1, "text": " "})", "Invalid parameter name: empty to-do"},
      {"set_todo_owner", R"({"id": 1, "owner": "  "})", "Invalid parameter name: empty owner"},
      {"edit_todo", R"({"id": 9, "text": "x"})", std::string(kNoRows)},
      {"set_todo_status", R"({"id": 9, "status": "done"})", std::string(kNoRows)},
      {"set_todos_status", R"({"changes": [[9, "done"]]})", std::string(kNoRows)},
      {"set_todo_due", R"({"id": 9, "due": "2025-03-08"})", std::string(kNoRows)},
      {"set_todos_due", R"({"changes": [[9, null]]})", std::string(kNoRows)},
      {"set_todo_owner", R"({"id": 9, "owner": "Ann"})", std::string(kNoRows)},
      {"move_todo", R"({"id": 9, "position": 1})", std::string(kNoRows)},
      {"accept_todo_suggestion", R"({"id": 9})", std::string(kNoRows)},
      {"dismiss_todo_suggestion", R"({"id": 9})", std::string(kNoRows)},
  };
  for (const Case &c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.json, text_answer(c.error)) << c.command << " " << c.args;
  }
  Json todo = listed(1);
  EXPECT_EQ(todo["text"], "keep me");
  EXPECT_EQ(todo["status"], "open");
  EXPECT_EQ(todo["due_date"], "2025-03-07");
  // A refused change must leave no trace in the history either, not just in the row.
  EXPECT_EQ(event_kinds(1), std::vector<std::string>{"created"});
}

TEST_F(TodoCommands, MalformedArgumentsAreRefusedBeforeTheStoreRuns) {
  add(R"({"text": "a", "due": "2025-03-07"})");
  struct Case {
    const char *command;
    const char *args;
  };
  // A change is exactly a pair of a whole-number id and a value, so one or three members, a quoted
  // id and an object in place of the list all fail. Null is a value for a due date but not for a
  // status. In [[1, "done"], [1]] the first pair is good, and the open status checked at the end
  // shows it was not applied.
  const Case cases[] = {
      {"set_todos_due", R"({"changes": [[1]]})"},
      {"set_todos_due", R"({"changes": [[1, "2025-03-09", 3]]})"},
      {"set_todos_due", R"({"changes": [["1", "2025-03-09"]]})"},
      {"set_todos_due", R"({"changes": [[1, 20250309]]})"},
      {"set_todos_due", R"({"changes": [[1.5, null]]})"},
      {"set_todos_due", R"({"changes": {"1": null}})"},
      {"set_todos_status", R"({"changes": [[1, "done"], [1]]})"},
      {"set_todos_status", R"({"changes": [[1, null]]})"},
      {"move_todo", R"({"id": 1, "position": "2"})"},
      {"edit_todo", R"({"text": "b"})"},
      {"list_todo_events", R"({"id": 1.5})"},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(call(c.command, c.args).ok) << c.command << " " << c.args;
  }
  EXPECT_EQ(listed(1)["due_date"], "2025-03-07");
  EXPECT_EQ(listed(1)["status"], "open");
}

TEST_F(TodoCommands, ListsOfChangesAreAllOrNothing) {
  add(R"({"text": "a", "due": "2025-03-07"})");
  add(R"({"text": "b"})");
  add(R"({"text": "c", "due": "2025-03-01"})");
  EXPECT_EQ(ok("set_todos_due", R"({"changes": []})"), Json());

  // The good change comes first on purpose: to-do 1 would move to 2025-04-01 if changes were kept
  // one by one, but it must still have 2025-03-07 after the second is refused.
  Answer bad = call("set_todos_due", R"({"changes": [[1, "2025-04-01"], [2, "2025-13-40"]]})");
  EXPECT_EQ(bad.json, text_answer("Invalid parameter name: bad date 2025-13-40"));
  EXPECT_EQ(listed(1)["due_date"], "2025-03-07");

  EXPECT_EQ(
      ok("set_todos_due", R"({"changes": [[1, "2025-04-01"], [2, "2025-04-02"], [3, null]]})"),
      Json());
  EXPECT_EQ(listed(1)["due_date"], "2025-04-01");
  EXPECT_EQ(listed(2)["due_date"], "2025-04-02");
  EXPECT_TRUE(listed(3)["due_date"].is_null());

  // To-do 2 is already done when the next list names it again, so that list mixes one change
  // without effect with two real ones.
  ok("set_todo_status", R"({"id": 2, "status": "done"})");
  EXPECT_EQ(ok("set_todos_status", R"({"changes": [[1, "done"], [2, "done"], [3, "deleted"]]})"),
            Json());
  EXPECT_EQ(listed(1)["status"], "done");
  EXPECT_EQ(event_kinds(2), (std::vector<std::string>{"created", "due", "done"})); // not twice
  // The history of a deleted to-do can still be read by id, though the list no longer shows it.
  EXPECT_EQ(event_kinds(3), (std::vector<std::string>{"created", "due", "deleted"}));
  EXPECT_TRUE(listed(3).is_null()); // deleted to-dos leave the list

  Answer partial = call("set_todos_status", R"({"changes": [[1, "open"], [2, "later"]]})");
  EXPECT_EQ(partial.json, text_answer("Invalid parameter name: later"));
  EXPECT_EQ(listed(1)["status"], "done");
}

TEST_F(TodoCommands, SuggestionsAreListedAcceptedAndDismissed) {
  add(R"({"text": "a"})");
  add(R"({"text": "b"})");
  // The suggestion's source note has to exist, since the listing answers its title, "Weekly",
  // beside the id 7.
  exec("INSERT INTO notes (id, title, started_at) VALUES (7, 'Weekly', 1741780800000)");
  {
    // The lock lasts only for this block, so it is released before the next command needs the
    // store.
    auto locked = store->lock();
    namespace todos = store::todos;
    ASSERT_TRUE(todos::insert_due_suggestions(locked.db(), 7, {{1, "said so", "2025-03-20", 42}}));
    ASSERT_TRUE(todos::replace_focus_suggestions(locked.db(), {{2, "start now"}}));
  }
  Json listed_suggestions = ok("list_todo_suggestions", "{}");
  ASSERT_EQ(listed_suggestions.size(), 2u);
  Json due = listed_suggestions[0];
  EXPECT_EQ(due["todo_id"], 1);
  EXPECT_EQ(due["kind"], "due");
  EXPECT_EQ(due["reason"], "said so");
  EXPECT_EQ(due["source_note_id"], 7);
  EXPECT_EQ(due["source_note_title"], "Weekly");
  EXPECT_EQ(due["at_ms"], 42);
  // The listed date is only checked to be a text here; what matters is that accepting the
  // suggestion later gives the to-do this same date.
  ASSERT_TRUE(due["due_date"].is_string());
  Json focus = listed_suggestions[1];
  EXPECT_EQ(focus["kind"], "focus");
  EXPECT_TRUE(focus["source_note_id"].is_null());

  const std::string due_id = fmt::format(R"({{"id":{}}})", due["id"].get<std::int64_t>());
  const std::string focus_id = fmt::format(R"({{"id":{}}})", focus["id"].get<std::int64_t>());
  // A focus suggestion has no date to take over, so accepting it answers like a missing row. It
  // stays pending, which the successful dismissal below relies on.
  EXPECT_EQ(call("accept_todo_suggestion", focus_id.c_str()).json, text_answer(kNoRows));
  EXPECT_EQ(ok("accept_todo_suggestion", due_id.c_str()), Json());
  EXPECT_EQ(listed(1)["due_date"], due["due_date"]);
  // Accepting settles a suggestion for good: neither a second accept nor a dismissal finds it any
  // more.
  EXPECT_EQ(call("accept_todo_suggestion", due_id.c_str()).json, text_answer(kNoRows));
  EXPECT_EQ(call("dismiss_todo_suggestion", due_id.c_str()).json, text_answer(kNoRows));
  EXPECT_EQ(ok("dismiss_todo_suggestion", focus_id.c_str()), Json());
  EXPECT_EQ(ok("list_todo_suggestions", "{}"), Json::array());
  EXPECT_EQ(event_kinds(1).back(), "suggestion_accepted");
  EXPECT_EQ(event_kinds(2).back(), "suggestion_dismissed");
}

// Uses a bare host without the fixture, so no store has been put among its states.
TEST(TodoCommandsWithoutStore, RefuseEveryCommand) {
  auto host = std::make_shared<FakeHost>();
  for (const char *name : {"list_todos", "add_todo", "move_todo", "list_todo_suggestions"}) {
    auto [call, slot] = make_call(name, Json(Json::parse(R"({"text":"a","id":1})")), host);
    ASSERT_TRUE(dispatch_command(std::move(call)));
    // The slot is read without waiting, so the refusal must already be there when dispatch_command
    // returns.
    ASSERT_TRUE(slot->answer);
    EXPECT_FALSE(slot->answer->ok) << name;
  }
  EXPECT_TRUE(host->events.empty());
}

} // namespace
} // namespace tessaly::commands
