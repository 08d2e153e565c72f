// Note rows through their life, transcript lines and the start-up recovery.
#include "src/store/notes/notes.h"

#include "src/store/notes/notes_store.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace tessaly::store {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The end time is optional because it is NULL until a note has ended, and again after the note
// returns to prepared.
struct NoteRow {
  std::string title, status;
  std::int64_t title_by_user, duration_s;
  std::optional<std::int64_t> ended_at;
};

// The columns are read by position, so the SELECT and the reads below must change together. The
// step has to come first, as it moves the statement onto the row; a missing note fails the
// expectation.
NoteRow row_of(db::Connection &db, NoteId id) {
  auto statement = db.query(
      "SELECT title, status, title_by_user, duration_s, ended_at FROM notes WHERE id = ?1", id);
  EXPECT_TRUE(statement && *statement->step());
  return NoteRow{*statement->get<std::string>(0), *statement->get<std::string>(1),
                 *statement->get<std::int64_t>(2), *statement->get<std::int64_t>(3),
                 *statement->get<std::optional<std::int64_t>>(4)};
}

// A title that is blank after trimming is ignored and not stored: the old title stays and is not
// marked as the user's.
TEST(Notes, TitleIsTrimmedOfAllWhiteSpaceAndNeverBlank) {
  auto db = fresh_db();
  const NoteId id = ok(insert_note(db, "Meeting", 1000));
  struct Case {
    std::string given, stored;
    std::int64_t by_user;
  };
  // All cases run on the same note, so the blank ones must come first; once "Planning" is
  // accepted, the stored title and the mark would no longer be "Meeting" and 0. The last title is
  // split into two literals because B is a hex digit and would otherwise be read as part of the
  // escape before it.
  const Case cases[] = {
      {"   ", "Meeting", 0},
      {"\t\t", "Meeting", 0},
      {"\xC2\xA0\xE3\x80\x80", "Meeting", 0}, // no-break space, ideographic space
      {"  Planning \n", "Planning", 1},
      {"\xE2\x80\x83"
       "Budget\xC2\xA0",
       "Budget", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    ok(update_note_title(db, id, c.given));
    EXPECT_EQ(row_of(db, id).title, c.stored);
    EXPECT_EQ(row_of(db, id).title_by_user, c.by_user);
  }
}

TEST(Notes, LifecycleStatements) {
  auto db = fresh_db();
  const NoteId id = ok(insert_note(db, "Call", 1000));
  EXPECT_EQ(row_of(db, id).status, "recording");
  // The duration is the third value given, cut to whole seconds: 59999 ms gives 59, whereas the
  // end minus the start would give 60.
  ok(mark_note_ended(db, id, 61000, 59999));
  EXPECT_EQ(row_of(db, id).status, "ready");
  EXPECT_EQ(row_of(db, id).duration_s, 59);

  // Blank thoughts are stored as NULL, not as an empty string. The query needs no WHERE as long as
  // this is the only note.
  ok(update_note_thoughts(db, id, "   "));
  EXPECT_FALSE(value<std::optional<std::string>>(db, "SELECT thoughts FROM notes"));
  ok(update_note_thoughts(db, id, "  idea "));
  EXPECT_EQ(value<std::string>(db, "SELECT thoughts FROM notes"), "idea");

  const NoteId planned = ok(insert_prepared_note(db, "Plan", 2000, 5000));
  // The type is set only so that the start below can be seen to clear it.
  ok(update_note_type(db, planned, "memo"));
  // This note is already "ready", and only a prepared note can be started; the refusal is a plain
  // false, not an error.
  EXPECT_FALSE(ok(start_prepared_note(db, id, 3000)));
  EXPECT_TRUE(ok(start_prepared_note(db, planned, 3000)));
  EXPECT_EQ(row_of(db, planned).status, "recording");
  EXPECT_FALSE(value<std::optional<std::string>>(db, "SELECT type FROM notes WHERE id = " +
                                                         std::to_string(planned)));
  // The first start moved the note to "recording", so a second one finds nothing to start.
  EXPECT_FALSE(ok(start_prepared_note(db, planned, 4000)));

  // The calls add up instead of overwriting: 2 + 3 = 5.
  ok(add_note_guard_dropped(db, id, 2));
  ok(add_note_guard_dropped(db, id, 3));
  EXPECT_EQ(ok(load_note_guard_dropped(db, id)), 5);
  EXPECT_EQ(load_note_guard_dropped(db, 999).error().message, "Query returned no rows");
}

// Four notes differ in one respect each, so every refusal below has a single cause: a transcript
// line, the memo type, or a status that is still "processing".
TEST(Notes, ReturnToPreparedOnlyForUnrecordedMeetings) {
  auto db = fresh_db();
  const NoteId empty = ok(insert_note(db, "Empty", 1));
  ok(mark_note_ended(db, empty, 2, 1000));
  // The participant and the speaking span belong to the recording that is undone; they are stored
  // here to see that they are removed with it.
  exec(db, "INSERT INTO participants (note_id, name) VALUES (" + std::to_string(empty) +
               ", 'Ann'); INSERT INTO speaking_spans VALUES (" + std::to_string(empty) +
               ", 'Ann', 0, 1);");
  const NoteId with_line = ok(insert_note(db, "Lines", 1));
  ok(insert_segment(db, with_line, "mic", 0, 10, "hi", 0.5f));
  ok(update_note_status(db, with_line, "ready"));
  const NoteId memo = ok(insert_note(db, "Memo", 1));
  ok(update_note_type(db, memo, "memo"));
  ok(update_note_status(db, memo, "ready"));
  const NoteId processing = ok(insert_note(db, "Busy", 1));
  ok(update_note_status(db, processing, "processing"));

  // Going back clears the end time too, so the note looks as if it had never been recorded.
  EXPECT_TRUE(ok(return_note_to_prepared(db, empty)));
  EXPECT_EQ(row_of(db, empty).status, "prepared");
  EXPECT_FALSE(row_of(db, empty).ended_at);
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM participants"), 0);
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM speaking_spans"), 0);
  for (NoteId id : {with_line, memo, processing})
    EXPECT_FALSE(ok(return_note_to_prepared(db, id)));
}

TEST(Notes, AnswerDocsAndQueuedNotes) {
  auto db = fresh_db();
  const NoteId id = ok(insert_note(db, "N", 1));
  EXPECT_THAT(ok(load_note_answer_docs(db, id)), IsEmpty());
  // Repeats are dropped and the first appearance sets the order, so 5, 3, 5, 9, 3 is stored as
  // [5,3,9].
  ok(update_note_answer_docs(db, id, {5, 3, 5, 9, 3}));
  EXPECT_EQ(value<std::string>(db, "SELECT answer_docs FROM notes"), "[5,3,9]");
  EXPECT_THAT(ok(load_note_answer_docs(db, id)), ElementsAre(5, 3, 9));
  // One element of the wrong kind voids the whole list: "[1,\"2\"]" does not yield 1. An object, a
  // fraction and text that is no JSON are also read as empty, without an error.
  for (std::string stored : {"[1,\"2\"]", "{}", "[1.5]", "nope"}) {
    exec(db, "UPDATE notes SET answer_docs = '" + stored + "'");
    EXPECT_THAT(ok(load_note_answer_docs(db, id)), IsEmpty()) << stored;
  }
  exec(db, "UPDATE notes SET answer_docs = ' [7] '");
  EXPECT_THAT(ok(load_note_answer_docs(db, id)), ElementsAre(7));
  // A missing note reads as an empty list here, unlike the guard count above, which reports an
  // error for the same id.
  EXPECT_THAT(ok(load_note_answer_docs(db, 999)), IsEmpty());

  // The queue runs by start time and then by id: 21 at 100, then 20 and 22, both at 300. Note 23
  // starts earliest but is left out as its block is "converting"; the other block reason does not
  // hold note 22 back.
  exec(db, "INSERT INTO notes (id, title, started_at, status, cleanup_blocked) VALUES "
           "(20, 'late', 300, 'queued', NULL), (21, 'early', 100, 'queued', NULL), "
           "(22, 'tie', 300, 'queued', 'other'), (23, 'converting', 50, 'queued', 'converting'), "
           "(24, 'ready', 10, 'ready', NULL)");
  EXPECT_THAT(ok(load_queued_note_ids(db)), ElementsAre(21, 20, 22));
}

TEST(Notes, SegmentsAndTheUsersEdit) {
  auto db = fresh_db();
  const NoteId id = ok(insert_note(db, "N", 1));
  ok(update_note_engine(db, id, "parakeet"));
  // The double space here and the no-break space in the next line matter for the word count below:
  // three words and two make five.
  const auto first = ok(insert_segment(db, id, "mic", 0, 900, "hello  big world", 0.9f));
  const auto second = ok(insert_segment(db, id, "system", 900, 1500, "yes\u00A0sir", 0.8f));
  // A line for a note that does not exist is refused, so it cannot show up among the uncleaned
  // lines.
  EXPECT_FALSE(insert_segment(db, 999, "mic", 0, 1, "orphan", 1.0f));
  EXPECT_THAT(ok(load_uncleaned_segment_ids(db, id)), UnorderedElementsAre(first, second));
  ok(update_segment_clean_text(db, second, "Yes, sir."));
  EXPECT_THAT(ok(load_uncleaned_segment_ids(db, id)), ElementsAre(first));

  // There is no cleaned text yet, so the previous text is the raw one. The edit is stored as
  // typed, outer spaces included, which the second edit shows when it returns it.
  auto edit = ok(edit_segment_text(db, first, " Hello, big world "));
  EXPECT_EQ(edit.previous_text, "hello  big world");
  EXPECT_EQ(edit.engine, "parakeet");
  EXPECT_EQ(edit.note_words, 5u);
  auto again = ok(edit_segment_text(db, first, "Hi"));
  EXPECT_EQ(again.previous_text, " Hello, big world ");
  // The count stays at five although the line now reads "Hi", because it is taken from the raw
  // text and not from the edits.
  EXPECT_EQ(again.note_words, 5u);
  EXPECT_EQ(value<std::int64_t>(db, "SELECT line_edits FROM notes"), 2);
  EXPECT_EQ(edit_segment_text(db, 999, "x").error().message, "Query returned no rows");
  // The failed edit must not raise the counter, which still holds the two that succeeded.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT line_edits FROM notes"), 2);
}

// Only note 1 is returned. Notes 2 and 3 were blocked by "converting"; they become ready as well,
// but with the block cleared and the mode set to "local_only". The failed note is not touched.
TEST(NotesRecovery, ReleaseStuckNotes) {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at, status, cleanup_mode, cleanup_blocked) "
           "VALUES (1, 'a', 1, 'processing', 'cloud', NULL), "
           "(2, 'b', 1, 'processing', 'cloud', 'converting'), "
           "(3, 'c', 1, 'queued', 'cloud', 'converting'), (4, 'd', 1, 'failed', 'cloud', NULL)");
  EXPECT_THAT(ok(release_stuck_notes(db)), ElementsAre(1));
  // Joining with NULL gives NULL in SQL, so the empty block is replaced by a dash to keep the row
  // readable.
  EXPECT_THAT(
      column<std::string>(db, "SELECT id || status || cleanup_mode || "
                              "COALESCE(cleanup_blocked, '-') FROM notes ORDER BY id"),
      ElementsAre("1readycloud-", "2readylocal_only-", "3readylocal_only-", "4failedcloud-"));
}

// The fixture of notes an earlier run left recording.
void add_open_recordings(db::Connection &db) {
  // Each open note stands for one outcome: lines make it ready, a title by the user or real
  // thoughts make it prepared, and nothing of worth gets it deleted. The thoughts of note 3 are a
  // single newline, which counts as blank. Note 5 is just as empty and survives only while it is
  // named as live.
  exec(db, "INSERT INTO notes (id, title, started_at, status, title_by_user, thoughts) VALUES "
           "(1, 'lines', 1000000, 'recording', 0, NULL), "
           "(2, 'named', 2000, 'recording', 1, NULL), "
           "(3, 'blank thoughts', 3000, 'recording', 0, char(10)), "
           "(4, 'thoughts', 4000, 'recording', 0, ' plan '), "
           "(5, 'live', 5000, 'recording', 0, NULL), (6, 'done', 6000, 'ready', 0, NULL);"
           "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) VALUES "
           "(1, 'mic', 0, 60000, 'a'), (1, 'system', 60000, 125400, 'b');"
           "INSERT INTO todos (note_id, text, created_at) VALUES (3, 'keep me', 1);");
}

// Audio files of the notes of that fixture: the deleted note 3 has three of its own.
const std::vector<std::string> kOpenRecordingFiles = {"1.opus",   "2.opus",  "3.opus", "3-2.opus",
                                                      "3-17.pcm", "33.opus", "5.opus", "6.opus"};

// The order of a directory listing is unspecified, so the names are sorted to make the comparison
// stable.
std::vector<std::string> audio_files_in(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NotesRecovery, CloseOpenRecordings) {
  tessaly::testing::TempDir dir;
  const auto audio = dir / "audio";
  for (const auto &name : kOpenRecordingFiles)
    tessaly::testing::write_file(audio / name, "x");
  auto db = fresh_db();
  add_open_recordings(db);
  // Note 5 is passed as live and must stay "recording". Only note 1 is returned, the one with
  // lines. File matching has to respect the whole id: 3-2.opus and 3-17.pcm belong to note 3, but
  // 33.opus does not.
  EXPECT_THAT(ok(close_open_recordings(db, {5}, audio)), ElementsAre(1));
  EXPECT_THAT(column<std::string>(db, "SELECT id || ':' || status FROM notes ORDER BY id"),
              ElementsAre("1:ready", "2:prepared", "4:prepared", "5:recording", "6:ready"));
  const auto ended = row_of(db, 1);
  // The end comes from the lines, not from the clock: the latest one ends at 125400 ms, which is
  // added to the start, and the duration is cut to 125 s.
  EXPECT_EQ(ended.ended_at, 1000000 + 125400);
  EXPECT_EQ(ended.duration_s, 125);
  EXPECT_EQ(value<std::optional<std::int64_t>>(db, "SELECT note_id FROM todos"), std::nullopt);
  // The deleted note's audio went with it; the kept notes' files stay.
  EXPECT_THAT(audio_files_in(audio),
              ElementsAre("1.opus", "2.opus", "33.opus", "5.opus", "6.opus"));
}

TEST(NotesRecovery, CloseOpenRecordingsIsAllOrNothing) {
  tessaly::testing::TempDir dir;
  const auto audio = dir / "audio";
  for (const auto &name : kOpenRecordingFiles)
    tessaly::testing::write_file(audio / name, "x");
  auto db = fresh_db();
  add_open_recordings(db);
  // The deletion of note 3 fails half-way through the loop.
  exec(db, "CREATE TRIGGER refuse BEFORE DELETE ON notes BEGIN SELECT RAISE(ABORT, 'refused'); "
           "END;");
  // No note is live this time, so all five open ones are due, and the trigger's own message must
  // come through.
  auto closed = close_open_recordings(db, {}, audio);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "refused");
  // Notes handled before the failure are rolled back too: all five are still recording, and note 1
  // has no end time.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM notes WHERE status = 'recording'"), 5);
  EXPECT_FALSE(row_of(db, 1).ended_at);
  // Its rows are still there, so its audio is too.
  EXPECT_EQ(audio_files_in(audio).size(), kOpenRecordingFiles.size());
}

TEST(NotesRecovery, OpeningTheFileSwapsItInAndReportsNotesToFinish) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  {
    // The block closes this connection before the store opens the same file.
    auto db = open_notes_db(path);
    ASSERT_TRUE(db);
    add_open_recordings(*db);
    exec(*db, "INSERT INTO notes (id, title, started_at, status) VALUES (9, 'p', 1, "
              "'processing')");
  }
  NotesStore store(ok(open_in_memory_notes_db()));
  // The note stuck in processing comes first, then the recording that was closed. No note is live
  // at start-up, so notes 3 and 5 are both deleted, and five of the seven remain.
  EXPECT_THAT(ok(open_notes_file(store, path)), ElementsAre(9, 1));
  {
    // The inner block gives the lock back before the store is asked to open another file.
    auto locked = store.lock();
    EXPECT_EQ(value<std::int64_t>(locked.db(), "SELECT COUNT(*) FROM notes"), 5);
  }

  // A file that cannot be opened leaves the current connection in place.
  EXPECT_FALSE(open_notes_file(store, (dir / "no" / "such" / "notes.db").string()));
  auto locked = store.lock();
  // The five notes of the first file are still there, so the failed open replaced nothing.
  EXPECT_EQ(value<std::int64_t>(locked.db(), "SELECT COUNT(*) FROM notes"), 5);
}

} // namespace
} // namespace tessaly::store
