// Meeting to-dos following a note's action items: keep, detach, re-attach, remove, create; the
// similarity measure; the migration back-fills; and the round trip through a speaker rename.
#include "src/store/todos/sync.h"

#include "src/store/notes/clock.h"
#include "src/store/notes/save_outputs.h"
#include "src/store/notes/speakers.h"
#include "src/store/todos/backfill.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>

namespace tessaly::store::todos {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// Passed to the sync as the current time, so the times in the events can be compared exactly.
constexpr std::int64_t kNow = 1'750'000'000'000;

// A note that started on Wednesday 2025-03-12 (UTC, as ctest pins TZ).
db::Connection note_db() {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'Sync', 1741780800000)");
  return db;
}

// One string for each to-do: id, source index, text, owner, due text, due date, time in the
// recording, position. In SQL, joining NULL with || makes the whole string NULL, so each column
// that may be empty goes through COALESCE.
std::vector<std::string> todo_rows(db::Connection &db) {
  return column<std::string>(
      db, "SELECT id || '|' || COALESCE(source_index, '-') || '|' || text || '|' || owner || '|' "
          "|| COALESCE(due_text, '-') || '|' || COALESCE(due_date, '-') || '|' || "
          "COALESCE(at_ms, '-') || '|' || position FROM todos ORDER BY id");
}

std::int64_t events(db::Connection &db) {
  return value<std::int64_t>(db, "SELECT COUNT(*) FROM todo_events");
}

TEST(TodoSync, FirstSyncCreatesThenResyncKeeps) {
  auto db = note_db();
  // A manual to-do at a fractional position. New meeting to-dos go after the highest position in
  // the table, in steps of one: 5.5, 6.5, 7.5. The later resync must leave this row alone,
  // although it matches no item.
  exec(db, "INSERT INTO todos (id, text, position, origin, created_at) "
           "VALUES (50, 'manual', 4.5, 'manual', 1)");
  // "Friday" resolves to the 14th, counted from the note's day. "someday" resolves to nothing, but
  // its wording is still stored as the due text.
  const std::vector<ActionItem> items = {{"Send the deck to Anna!", "Ann", "Friday", 1200},
                                         {"Book room", "me", {}, {}},
                                         {"Call Bo", "Bo", "someday", {}}};
  ok(sync_note_todos(db, 1, items, kNow));
  EXPECT_THAT(todo_rows(db),
              ElementsAre("50|-|manual|me|-|-|-|4.5",
                          "51|0|Send the deck to Anna!|Ann|Friday|2025-03-14|1200|5.5",
                          "52|1|Book room|me|-|-|-|6.5", "53|2|Call Bo|Bo|someday|-|-|7.5"));
  EXPECT_THAT(column<std::string>(db, "SELECT todo_id || actor || kind || detail || at FROM "
                                      "todo_events ORDER BY id"),
              ElementsAre("51aicreated{\"note_id\":1}" + std::to_string(kNow),
                          "52aicreated{\"note_id\":1}" + std::to_string(kNow),
                          "53aicreated{\"note_id\":1}" + std::to_string(kNow)));

  // Reordered, re-cased, one dropped, no time: the same rows follow their items.
  ok(sync_note_todos(
      db, 1, {{"book ROOM.", "me", {}, {}}, {"send the deck  to anna", "Ann", {}, {}}}, kNow + 1));
  // Ids and positions stay, while text and source index follow the new list. An item without a due
  // phrase clears the due text and date, but an item without a time keeps the stored 1200.
  EXPECT_THAT(todo_rows(db), ElementsAre("50|-|manual|me|-|-|-|4.5",
                                         "51|1|send the deck  to anna|Ann|-|-|1200|5.5",
                                         "52|0|book ROOM.|me|-|-|-|6.5"));
  // Three were created; the event of the dropped "Call Bo" went with its to-do, and keeping a row
  // logs nothing.
  EXPECT_EQ(events(db), 2);
}

TEST(TodoSync, EditedTodosAreDetachedAndReattachedNeverRemoved) {
  auto db = note_db();
  ok(sync_note_todos(db, 1, {{"Send Anna the deck", "Ann", {}, {}}, {"Ping Bo", "Bo", {}, {}}},
                     kNow));
  // Stands in for edits by the user. source_text still holds "Send Anna the deck", and that is
  // what later items are matched against, not the new wording.
  exec(db, "UPDATE todos SET text = 'Deck for Anna', owner = 'me', user_edited = 1, "
           "status = 'deleted' WHERE id = 1");
  // Below 0.85: 1 - 6/24 = 0.75. The edited to-do is detached, the unedited one removed.
  ok(sync_note_todos(db, 1, {{"Send Anna the deck today", "Ann", {}, {}}}, kNow));
  // Detaching clears only the source index. The new to-do stands at 3.0, one past the 2.0 of the
  // to-do removed in the same sync, so the highest position was read while that row still existed.
  EXPECT_THAT(todo_rows(db), ElementsAre("1|-|Deck for Anna|me|-|-|-|1.0",
                                         "3|0|Send Anna the deck today|Ann|-|-|-|3.0"));
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM todo_events WHERE todo_id = 2"), 0);
  // The item comes back: the user's to-do takes it again, keeping the user's wording.
  ok(sync_note_todos(db, 1, {{"send anna the deck", "Zed", "friday", 99}}, kNow));
  // The edited to-do takes the item's index, source text and time, but not its owner "Zed" or its
  // "friday", and it stays deleted. To-do 3 is again only 0.75 similar, is left without an item
  // and is removed.
  EXPECT_THAT(todo_rows(db), ElementsAre("1|0|Deck for Anna|me|-|-|99|1.0"));
  EXPECT_EQ(value<std::string>(db, "SELECT source_text || status FROM todos WHERE id = 1"),
            "send anna the deckdeleted");
}

TEST(TodoSync, TiesGoToTheHighestIdAndEachTodoTakesOneItem) {
  auto db = note_db();
  exec(db,
       "INSERT INTO todos (id, note_id, source_text, text, origin, created_at) VALUES "
       "(1, 1, 'Ship it', 'Ship it', 'meeting', 1), (2, 1, 'Ship it', 'Ship it', 'meeting', 1)");
  // Both items match both to-dos perfectly. The first item takes id 2, the second has only id 1
  // left, hence "1:1" and "2:0" as id and source index.
  ok(sync_note_todos(db, 1, {{"Ship it", "me", {}, {}}, {"Ship it", "me", {}, {}}}, kNow));
  EXPECT_THAT(column<std::string>(db, "SELECT id || ':' || source_index FROM todos ORDER BY id"),
              ElementsAre("1:1", "2:0"));
  // An unknown note fails even when there are no items to place.
  EXPECT_FALSE(sync_note_todos(db, 99, {}, kNow));
}

TEST(TodoSync, Similarity) {
  // Case, punctuation and repeated spaces do not count as differences.
  EXPECT_DOUBLE_EQ(text_similarity("Send the deck to Anna!", "send the deck  to anna"), 1.0);
  EXPECT_DOUBLE_EQ(text_similarity("Send Anna the deck", "Send Anna the deck today"), 0.75);
  // Both texts are empty once the punctuation is gone. Two empty texts count as equal, which also
  // avoids dividing by a length of zero.
  EXPECT_DOUBLE_EQ(text_similarity("!!", "?"), 1.0);
  // Two replacements, k to s and e to i, and one added g. The U prefix makes each code point one
  // element, so an accented letter costs one edit and not one for each of its UTF-8 bytes.
  EXPECT_EQ(edit_distance(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(edit_distance(U"", U"abc"), 3u);
  // The dash turns into a space instead of vanishing, so the words on either side stay apart; runs
  // of spaces then shrink to one and the ends are trimmed.
  EXPECT_EQ(match_chars("  Ünïcode—Text\t2 "), U"ünïcode text 2");
}

// A speaker rename, then a rewrite of the outputs: the renamed to-do is the same row, under the
// new name, not removed and made again under the old one.
TEST(TodoSync, RenameThenResyncKeepsTheRenamedTodo) {
  auto db = note_db();
  NoteOutput output{.title = "Sync", .type = "meeting"};
  output.action_items = {{"Speaker 2 sends the budget", "Speaker 2", {}, {}}};
  // Saving the output also creates the to-do; the test does not call the sync itself.
  ok(save_note_output(db, 1, output, "m", kNow));
  ok(rename_note_speakers(db, 1, {{2, "Dana"}}));
  // Reads the items back because the rename changed the stored copy, while the output in memory
  // still says "Speaker 2".
  auto stored = read_action_items_column(
      value<std::string>(db, "SELECT action_items FROM note_outputs WHERE note_id = 1"));
  output.action_items = stored;
  ok(update_note_output(db, 1, output));
  EXPECT_THAT(column<std::string>(db, "SELECT id || '|' || text || '|' || owner FROM todos"),
              ElementsAre("1|Dana sends the budget|Dana"));
  // Just the created event: neither the rename nor the second sync logs anything.
  EXPECT_EQ(events(db), 1);
}

TEST(TodoBackfill, Version9FileMigratesIntoOrderedTodos) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  make_file_at_version(path, 9);
  const std::int64_t day = 86'400'000;
  // The real clock, since open_notes_db takes no time argument and the age of each note has to be
  // right when the file is opened.
  const std::int64_t now = now_unix_ms();
  {
    // The block closes this connection before open_notes_db opens the same file and migrates it.
    auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
    // Doubled braces are how fmt writes a literal brace; the single pairs take the two start
    // times. The notes cover both stored forms of an action item: an object with named fields, and
    // an array of text, owner and an optional due phrase.
    exec(*db, fmt::format(
                  "INSERT INTO notes (id, title, started_at) VALUES (1, 'recent', {}), "
                  "(2, 'old', {});"
                  "INSERT INTO note_outputs (note_id, summary, decisions, action_items, "
                  "open_questions, highlights, generated_at) VALUES "
                  "(1, '[]', '[]', '[{{\"text\":\"New task\",\"owner\":\"me\"}}]', '[]', '[]', 1),"
                  "(2, '[]', '[]', '[[\"Old one\",\"Ann\"],[\"Old two\",\"Bo\",\"tomorrow\"]]', "
                  "'[]', '[]', 1);",
                  now - day, now - 40 * day));
  }
  auto db = open_notes_db(path);
  ASSERT_TRUE(db) << db.error().message;
  // To-dos from the 40-day-old note arrive as done, completed when that note started, hence the
  // difference of 0. The day-old note's to-do is open. Positions follow the notes' start times and
  // not their ids, so note 2 comes first.
  EXPECT_THAT(column<std::string>(*db, "SELECT text || '|' || status || '|' || "
                                       "COALESCE(completed_at - (SELECT started_at FROM notes "
                                       "WHERE id = 2), '-') FROM todos ORDER BY position"),
              ElementsAre("Old one|done|0", "Old two|done|0", "New task|open|-"));
  EXPECT_EQ(value<std::int64_t>(*db, "SELECT COUNT(*) FROM todo_events WHERE kind = 'created'"), 3);
}

TEST(TodoBackfill, DueDatesResolveAgainstTheirOwnNoteAndSkipMissingNotes) {
  auto db = note_db();
  exec(db, "INSERT INTO todos (id, note_id, text, due_text, user_edited, created_at) VALUES "
           "(1, 1, 'a', 'next week', 0, 1), (2, 1, 'b', 'next week', 1, 1), "
           "(3, 77, 'c', 'friday', 0, 1), (4, 1, 'd', 'sometime', 0, 1)");
  ok(backfill_todo_due_dates(db));
  // Only the first gets a date, the Monday after its note's Wednesday; "12025-03-17" is id 1
  // followed by that date. To-do 2 was edited by the user, 3 points to a note that does not exist,
  // and 4 has a phrase that names no day. None of these makes the back-fill fail.
  EXPECT_THAT(column<std::string>(db, "SELECT id || COALESCE(due_date, '-') FROM todos"),
              ElementsAre("12025-03-17", "2-", "3-", "4-"));
}

} // namespace
} // namespace tessaly::store::todos
