// The speaker count the lists read, kept beside the notes, against the lines counted afresh:
// after every kind of change to a note's lines, by this build's store or by SQL as a build that
// knows only version 16 of the file writes it.
#include "src/store/notes/listing.h"
#include "src/store/notes/speakers.h"

#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tessaly::store {
namespace {

using namespace testing;

// The count as the lists gave it before it was kept: every note's lines, counted.
std::map<std::int64_t, std::int64_t> counted(db::Connection &db) {
  std::map<std::int64_t, std::int64_t> out;
  auto rows = db.collect<std::pair<std::int64_t, std::int64_t>>(
      "SELECT n.id, (SELECT COUNT(DISTINCT CASE WHEN s.stream = 'mic' THEN 0 "
      "ELSE COALESCE(s.speaker, -1) END) FROM segments s WHERE s.note_id = n.id) FROM notes n",
      [](const db::Statement &row) -> Result<std::pair<std::int64_t, std::int64_t>> {
        TRY(id, row.get<std::int64_t>(0));
        TRY(count, row.get<std::int64_t>(1));
        return std::pair{id, count};
      });
  EXPECT_TRUE(rows) << rows.error().message;
  if (rows)
    for (const auto &[id, count] : *rows)
      out[id] = count;
  return out;
}

std::map<std::int64_t, std::int64_t> listed(db::Connection &db) {
  std::map<std::int64_t, std::int64_t> out;
  for (const auto &note : ok(load_note_summaries(db)))
    out[note.id] = note.speakers;
  return out;
}

// Notes 1 and 2 with lines of both streams; note 3 has none.
constexpr const char *kNotes = R"sql(
INSERT INTO notes (id, title, started_at, status) VALUES
  (1, 'Sync', 3000, 'ready'), (2, 'Retro', 2000, 'ready'), (3, 'Memo', 1000, 'ready');
INSERT INTO segments (id, note_id, stream, start_ms, end_ms, raw_text, speaker) VALUES
  (10, 1, 'mic', 0, 1, 'hello', NULL),
  (11, 1, 'system', 1, 2, 'hi', 1),
  (12, 1, 'system', 2, 3, 'yes', 2),
  (13, 1, 'system', 3, 4, 'hm', NULL),
  (20, 2, 'mic', 0, 1, 'one', 0),
  (21, 2, 'mic', 1, 2, 'two', 4);
)sql";

TEST(SpeakerCounts, StayTheLinesCountAfterEveryChange) {
  struct Case {
    const char *what;
    std::function<void(db::Connection &)> change;
    std::map<std::int64_t, std::int64_t> expected;
  };
  const auto sql = [](const char *text) { return [text](db::Connection &db) { exec(db, text); }; };
  const std::vector<Case> cases = {
      {"as written", [](db::Connection &) {}, {{1, 4}, {2, 1}, {3, 0}}},
      {"a line of a new speaker",
       sql("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, speaker) "
           "VALUES (2, 'system', 5, 6, 'new', 3)"),
       {{1, 4}, {2, 2}, {3, 0}}},
      {"a speaker 0 of the other stream is the microphone's voice",
       sql("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, speaker) "
           "VALUES (3, 'system', 5, 6, 'a', 0), (3, 'mic', 6, 7, 'b', NULL)"),
       {{1, 4}, {2, 1}, {3, 1}}},
      {"a merge of two speakers",
       [](db::Connection &db) {
         ok(rename_note_speakers(db, 1, {{1, "Ann"}, {2, "Ann"}}));
       },
       {{1, 3}, {2, 1}, {3, 0}}},
      {"the lines of a speaker deleted",
       sql("DELETE FROM segments WHERE id IN (11, 12)"),
       {{1, 2}, {2, 1}, {3, 0}}},
      {"every line deleted",
       sql("DELETE FROM segments WHERE note_id = 1"),
       {{1, 0}, {2, 1}, {3, 0}}},
      {"a transcript replaced",
       sql("DELETE FROM segments WHERE note_id = 2; "
           "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, speaker) VALUES "
           "(2, 'system', 0, 1, 'a', 1), (2, 'system', 1, 2, 'b', 2), (2, 'system', 2, 3, 'c', 5)"),
       {{1, 4}, {2, 3}, {3, 0}}},
      {"a speaker cleared",
       sql("UPDATE segments SET speaker = NULL WHERE id IN (11, 12)"),
       {{1, 2}, {2, 1}, {3, 0}}},
      {"a line moved to the microphone",
       sql("UPDATE segments SET stream = 'mic' WHERE id = 12"),
       {{1, 3}, {2, 1}, {3, 0}}},
      {"a line moved to another note",
       sql("UPDATE segments SET note_id = 3 WHERE id = 11"),
       {{1, 3}, {2, 1}, {3, 1}}},
      {"a note deleted",
       sql("DELETE FROM segments WHERE note_id = 2; DELETE FROM notes WHERE id = 2"),
       {{1, 4}, {3, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto db = fresh_db();
    exec(db, kNotes);
    // The list of all notes stores the counts it finds missing; the change comes after.
    ok(list_notes(db));
    ASSERT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM note_speaker_counts"), 3);
    c.change(db);
    EXPECT_EQ(listed(db), c.expected);
    EXPECT_EQ(counted(db), c.expected);
    ok(list_notes(db));
    EXPECT_EQ(listed(db), c.expected) << "once stored again";
  }
}

// A file last written by a build without the counts: opening it counts every note, and a build
// that knows only version 16 goes on opening, reading and writing it, its writes kept in step.
TEST(SpeakerCounts, AVersion16FileIsCountedOnOpenAndStaysWritableByOlderBuilds) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  make_file_at_version(path, 16);
  {
    auto older = ok(db::Connection::open(path, db::OpenMode::ReadWriteCreate));
    exec(older, kNotes);
  }
  {
    // The tool server opens without migrating: the counts it reads are the lines counted.
    auto tool = ok(open_notes_db_rw(path));
    EXPECT_EQ(listed(tool), (std::map<std::int64_t, std::int64_t>{{1, 4}, {2, 1}, {3, 0}}));
  }
  {
    auto db = ok(open_notes_db(path));
    EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM note_speaker_counts"), 3);
    EXPECT_EQ(*read_user_version(db), 16);
  }
  {
    auto older = ok(db::Connection::open(path, db::OpenMode::ReadWrite));
    ok(migrate_notes_schema(older, 16));
    exec(older, "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, speaker) "
                "VALUES (3, 'system', 0, 1, 'late', 6), (3, 'system', 1, 2, 'later', 7); "
                "UPDATE segments SET speaker = 1 WHERE id = 12; "
                "DELETE FROM segments WHERE id = 21;");
    EXPECT_EQ(listed(older), counted(older));
  }
  auto db = ok(open_notes_db(path));
  EXPECT_EQ(listed(db), (std::map<std::int64_t, std::int64_t>{{1, 3}, {2, 1}, {3, 2}}));
}

// Counts kept while the triggers were gone are not trusted: they are counted again on open.
TEST(SpeakerCounts, CountsWithoutTheirTriggersAreCountedAgainOnOpen) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  {
    auto db = ok(open_notes_db(path));
    exec(db, kNotes);
    ok(list_notes(db));
    exec(db, "DROP TRIGGER segments_drop_count_on_insert; "
             "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, speaker) "
             "VALUES (2, 'system', 5, 6, 'new', 3)");
  }
  auto db = ok(open_notes_db(path));
  EXPECT_EQ(listed(db), (std::map<std::int64_t, std::int64_t>{{1, 4}, {2, 2}, {3, 0}}));
  EXPECT_EQ(counted(db), listed(db));
}

} // namespace
} // namespace tessaly::store
