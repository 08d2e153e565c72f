// Saving a note's outputs with its to-dos in one transaction.
#include "src/store/notes/save_outputs.h"

#include "tests/store/notes/store_fixture.h"

#include <gmock/gmock.h>

namespace tessaly::store {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// There is one action item, so a save of this output makes one to-do; the counts below rest on
// that.
NoteOutput outputs() {
  NoteOutput output{.title = "Budget review", .type = "planning", .summary = {"Agreed"}};
  output.action_items = {{"Send numbers", "Ann", "friday", {}}};
  return output;
}

// The row comes back as one text, such as `Call|-|processing|-`. A NULL would turn the whole
// concatenation into NULL, so the nullable columns get a dash.
std::string note_row(db::Connection &db, std::int64_t id) {
  return value<std::string>(db, "SELECT title || '|' || COALESCE(type, '-') || '|' || status || "
                                "'|' || COALESCE(cleanup_blocked, '-') FROM notes WHERE id = " +
                                    std::to_string(id));
}

TEST(SaveOutputs, NoteRowTakesTitleAndTypeWithinTheUsersChoices) {
  auto db = fresh_db();
  // Note 1 has no choices to respect and takes both title and type. Note 2 has a title set by the
  // user and a type of its own, and keeps both. Note 3 shows that the type `other` gives way like
  // a missing one. Saving also sets `ready` and clears `cleanup_blocked`.
  exec(db, "INSERT INTO notes (id, title, type, started_at, status, title_by_user, "
           "cleanup_blocked) VALUES (1, 'Call', NULL, 1, 'processing', 0, 'converting'), "
           "(2, 'Mine', 'memo', 1, 'processing', 1, NULL), (3, 'x', 'other', 1, 'ready', 0, NULL)");
  for (std::int64_t id : {1, 2, 3})
    ok(save_note_output(db, id, outputs(), "m1", 500));
  EXPECT_EQ(note_row(db, 1), "Budget review|planning|ready|-");
  EXPECT_EQ(note_row(db, 2), "Mine|memo|ready|-");
  EXPECT_EQ(note_row(db, 3), "Budget review|planning|ready|-");
  EXPECT_EQ(value<std::string>(db, "SELECT summary || decisions || action_items || "
                                   "open_questions || highlights || model || generated_at || "
                                   "COALESCE(overview, 'NULL') || sections FROM note_outputs "
                                   "WHERE note_id = 1"),
            R"(["Agreed"][][{"text":"Send numbers","owner":"Ann","due":"friday"}][][]m1500NULL[])");
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todos"), 3);
  EXPECT_EQ(value<std::int64_t>(db, "SELECT MIN(created_at) FROM todos"), 500);

  auto again = outputs();
  again.action_items.clear();
  // A second save replaces the stored values, model and time included: `m2` and 900 read back as
  // `m2900`. With no action items left, the note's to-do goes.
  ok(save_note_output(db, 1, again, "m2", 900));
  EXPECT_EQ(value<std::string>(db, "SELECT model || generated_at FROM note_outputs WHERE "
                                   "note_id = 1"),
            "m2900");
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todos WHERE note_id = 1"), 0);
}

TEST(SaveOutputs, FailuresLeaveEverythingAsItWas) {
  auto db = fresh_db();
  auto missing = save_note_output(db, 42, outputs(), "m", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM note_outputs"), 0);

  exec(db, "INSERT INTO notes (id, title, started_at, status) VALUES (1, 'Call', 1, 'processing');"
           "CREATE TRIGGER refuse BEFORE INSERT ON todo_events BEGIN SELECT RAISE(ABORT, 'full'); "
           "END;");
  auto failed = save_note_output(db, 1, outputs(), "m", 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "full");
  EXPECT_EQ(note_row(db, 1), "Call|-|processing|-");
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM note_outputs"), 0);
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todos"), 0);
}

TEST(SaveOutputs, UpdateRewritesListsOnly) {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'Call', 1), (2, 'Bare', 1);"
           "INSERT INTO todos (id, note_id, text, source_text, origin, created_at) VALUES "
           "(9, 2, 'Keep me', 'Keep me', 'meeting', 1)");
  ok(save_note_output(db, 1, outputs(), "m1", 500));
  auto rewritten = outputs();
  rewritten.title = "Other";
  rewritten.type = "sales";
  rewritten.overview = "Short";
  rewritten.action_items = {{"Send the numbers", "Ann", {}, {}}};
  ok(update_note_output(db, 1, rewritten));
  // The new title `Other` and type `sales` do not reach the note.
  EXPECT_EQ(note_row(db, 1), "Budget review|planning|ready|-");
  // `m1500Short` is model `m1`, time 500 and the new overview: an update takes neither a model nor
  // a time, so those of the first save stay.
  EXPECT_EQ(value<std::string>(db, "SELECT model || generated_at || overview FROM note_outputs"),
            "m1500Short");
  EXPECT_THAT(column<std::string>(db, "SELECT text FROM todos WHERE note_id = 1"),
              ElementsAre("Send the numbers"));
  // A note without stored outputs: nothing is stored and its to-dos stay.
  ok(update_note_output(db, 2, rewritten));
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM note_outputs WHERE note_id = 2"), 0);
  EXPECT_THAT(column<std::string>(db, "SELECT text FROM todos WHERE note_id = 2"),
              ElementsAre("Keep me"));
}

} // namespace
} // namespace tessaly::store
