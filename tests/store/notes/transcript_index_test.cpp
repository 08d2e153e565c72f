/*
 * Checks that looking for words through the transcript index finds the same notes as a plain LIKE
 * scan over the lines. One case changes lines by SQL on a second connection, as an older build
 * would, and reads through the first. The others fill a version 15 file before the index exists,
 * open it with the current schema and let the index catch up, either in explicit steps with writes
 * in between or through the store's own background build. Each ends in expect_index_answers, which
 * compares both ways of searching and then runs the index's own integrity check.
 */
#include "src/store/notes/transcript_index.h"

#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessaly::store {
namespace {

using namespace testing;

// The notes with a line holding `text` (no LIKE wildcards in it), through the index and by the
// scan the index stands in for.
std::vector<std::int64_t> indexed_notes(db::Connection &db, const std::string &text) {
  // The query takes two parameters in this order: the LIKE pattern and the same text as a phrase
  // for the index.
  return ok(db.query_column<std::int64_t>(
      fmt::format("SELECT DISTINCT note_id FROM ({}) ORDER BY note_id",
                  notes_with_matching_line("?1", "?2")),
      "%" + text + "%", transcript_phrase(text)));
}
std::vector<std::int64_t> scanned_notes(db::Connection &db, const std::string &text) {
  return ok(db.query_column<std::int64_t>(
      "SELECT DISTINCT note_id FROM segments WHERE COALESCE(clean_text, raw_text) LIKE ?1 "
      "ORDER BY note_id",
      "%" + text + "%"));
}

// The scan is the reference, so a text that matches nothing is a useful case too: both sides must
// be empty. The last statement is an FTS5 command written as an insert; it adds no row and fails
// if the index is inconsistent.
void expect_index_answers(db::Connection &db, std::initializer_list<std::string> texts) {
  for (const std::string &text : texts)
    EXPECT_EQ(indexed_notes(db, text), scanned_notes(db, text)) << text;
  // The index would hold trigrams it never had if a line were forgotten with other words.
  exec(db, "INSERT INTO transcript_index (transcript_index, rank) VALUES ('integrity-check', 0)");
}

// Lines start a second apart and last 900 ms, so they never overlap. The comma in the loop keeps
// the insert and the step in time in one body.
NoteId note_with_lines(db::Connection &db, std::initializer_list<std::string_view> lines) {
  const NoteId id = ok(insert_note(db, "Sync", 1'750'000'000'000));
  std::int64_t at = 0;
  for (std::string_view line : lines)
    ok(insert_segment(db, id, "mic", at, at + 900, line, 1.0f)), at += 1000;
  return id;
}

TEST(TranscriptIndex, AnOlderBuildsWritesKeepItRight) {
  tessaly::testing::TempDir dir;
  // Two connections have to share this database, which a plain ":memory:" one could not do.
  const std::string path = (dir / "notes.db").string();
  auto db = ok(open_notes_db(path));
  ASSERT_TRUE(transcript_index_ready(db)) << "a new file has nothing to index";
  const NoteId kept = note_with_lines(db, {"the budget is fine", "roadmap next"});
  const NoteId gone = note_with_lines(db, {"the budget of the other team"});

  // What a build that knows only the version-16 schema runs, on a connection of its own.
  auto older = ok(db::Connection::open(path, db::OpenMode::ReadWrite));
  exec(older, fmt::format("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, "
                          "confidence) VALUES ({}, 'system', 5000, 5900, 'hiring plan', 1.0)",
                          kept));
  // The clean text takes over from the raw text once it is set. The line must answer to "was cut"
  // and no longer to "is fine", although its raw_text still says so.
  exec(older, "UPDATE segments SET clean_text = 'the budget was cut' WHERE raw_text = 'the budget "
              "is fine'");
  // This line has no clean text, so a change of raw_text changes the words that are searched.
  exec(older, "UPDATE segments SET raw_text = 'roadmap later' WHERE raw_text = 'roadmap next'");
  // A change of speaker alters no words and must leave the index answering as before.
  exec(older, "UPDATE segments SET speaker = 2 WHERE raw_text = 'hiring plan'");
  // Just the note is deleted here, with no statement for its line, yet "budget" must stop finding
  // it.
  exec(older, fmt::format("DELETE FROM notes WHERE id = {}", gone));

  EXPECT_EQ(indexed_notes(db, "hiring"), std::vector<std::int64_t>{kept});
  EXPECT_EQ(indexed_notes(db, "budget"), std::vector<std::int64_t>{kept});
  EXPECT_EQ(indexed_notes(db, "is fine"), std::vector<std::int64_t>{});
  expect_index_answers(
      db, {"budget", "is fine", "was cut", "roadmap", "next", "later", "other team", "hiring"});
}

TEST(TranscriptIndex, AFileWithLinesIsIndexedInStepsWhileItIsWritten) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  make_file_at_version(path, 15);
  std::vector<NoteId> notes;
  {
    auto old = ok(db::Connection::open(path, db::OpenMode::ReadWrite));
    // Twelve lines in all, three to a note, with numbers that tell some of them apart.
    for (int i = 0; i < 4; ++i)
      notes.push_back(note_with_lines(
          old, {fmt::format("alpha line {}", i), "bravo words", fmt::format("charlie {}", i)}));
  }
  auto db = ok(open_notes_db(path));
  EXPECT_FALSE(transcript_index_ready(db)) << "lines written before the index are not in it yet";
  EXPECT_EQ(value<std::int64_t>(db, "SELECT upto FROM transcript_index_mark"), 0);

  // A step takes at most five lines, so the first cannot finish. It reports false while lines are
  // left, and the mark moves up with it.
  ASSERT_FALSE(ok(index_transcript_lines(db, 5)));
  // Below the mark: forgotten by the triggers; above it: left to the steps.
  exec(db, "DELETE FROM segments WHERE raw_text = 'alpha line 0'");
  exec(db, "UPDATE segments SET clean_text = 'delta words' WHERE raw_text = 'charlie 3'");
  ok(insert_segment(db, notes[1], "mic", 9000, 9900, "echo later", 1.0f));
  // Five lines are behind the mark and eight ahead of it, counting the new one, so a second step
  // still leaves three.
  ASSERT_FALSE(ok(index_transcript_lines(db, 5)));
  // This line was in the first step, so its old words have to be taken out of the index now.
  exec(db, "UPDATE segments SET clean_text = 'foxtrot' WHERE raw_text = 'alpha line 1'");
  while (!ok(index_transcript_lines(db, 5))) {
  }
  EXPECT_TRUE(transcript_index_ready(db));
  // The steps are over; from here the triggers alone must bring a new line in.
  ok(insert_segment(db, notes[2], "mic", 9000, 9900, "golf after", 1.0f));
  expect_index_answers(
      db, {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "line 1", "line 0"});
}

TEST(TranscriptIndex, TheStoreIndexesAnExistingFileOnAThreadOfItsOwn) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  make_file_at_version(path, 15);
  {
    auto old = ok(db::Connection::open(path, db::OpenMode::ReadWrite));
    // One transaction around all sixty lines saves a commit for each.
    exec(old, "BEGIN");
    for (int i = 0; i < 30; ++i)
      note_with_lines(old, {fmt::format("line {} of the plan", i), "and another one"});
    exec(old, "COMMIT");
  }
  auto store = std::make_shared<NotesStore>(ok(open_notes_db(":memory:")));
  ASSERT_TRUE(open_notes_file(*store, path));
  {
    // The lock ends with this block, before the build that shares the store is started.
    auto locked = store->lock();
    ASSERT_FALSE(transcript_index_ready(locked.db()));
  }
  TranscriptIndexBuild build(store);
  build.wait();
  auto locked = store->lock();
  EXPECT_TRUE(transcript_index_ready(locked.db()));
  expect_index_answers(locked.db(), {"line 2", "of the plan", "another"});
}

} // namespace
} // namespace tessaly::store
