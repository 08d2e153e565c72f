// Opening "notes.db": creation, migration from every older version with data kept, the backup
// copy, step failures, the tool server's opener and compaction.
#include "src/store/notes/schema.h"

#include "src/store/notes/notes.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace tessaly::store {
namespace {

using namespace testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
namespace fs = std::filesystem;

// The columns of every table and the names of every index, to compare whole schemas.
std::vector<std::string> schema_of(db::Connection &db) {
  // Each line describes one column or index, so two schemas match when the lists are equal.
  // Foreign keys and cascades are not part of a line; the rebuild and deletion tests check those
  // by what they do.
  std::vector<std::string> lines;
  for (const auto &table : column<std::string>(
           db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // Sorting by name hides column position, because ALTER TABLE adds a column at the end while a
    // new table may have it elsewhere. Type, default and key still count. `notnull` is quoted
    // because it is an SQL keyword, and a NULL default would turn the whole line into NULL without
    // the COALESCE.
    auto statement = db.prepare(
        "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || COALESCE(dflt_value, '-') "
        "|| ' ' || pk FROM pragma_table_info(?1) ORDER BY name");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind(1, table));
    while (*statement->step())
      lines.push_back(table + "." + *statement->get<std::string>(0));
  }
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL and are skipped. For
  // the rest the statement's text is compared, so a migration must create an index with the same
  // wording as a new file.
  for (const auto &index :
       column<std::string>(db, "SELECT tbl_name || ':' || name || ':' || sql FROM sqlite_master "
                               "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")) {
    lines.push_back("index " + index);
  }
  return lines;
}

std::vector<std::string> files_in(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> backups_in(const fs::path &dir) {
  auto names = files_in(dir);
  // The match is on a substring, so a leftover `notes.db.bak-9.partial` counts as a backup too and
  // would break the exact lists below.
  std::erase_if(names, [](const std::string &name) { return name.find(".bak-") == name.npos; });
  return names;
}

std::vector<std::string> fresh_schema() {
  auto db = fresh_db();
  return schema_of(db);
}

TEST(NotesSchema, NewFileHasEveryTableAtVersion16AndNoBackup) {
  tessaly::testing::TempDir dir;
  auto db = open_notes_db((dir / "notes.db").string());
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(*read_user_version(*db), 16);
  // `sqlite_sequence` appears because a table uses AUTOINCREMENT, and `transcript_index_config`,
  // `_data` and `_idx` are shadow tables of an FTS5 index. They count as tables here, so a change
  // to the index options can change this list.
  EXPECT_THAT(column<std::string>(*db, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "ORDER BY name"),
              ElementsAre("answers", "bookmarks", "note_outputs", "note_projects", "note_shares",
                          "note_speaker_counts", "notes", "participants", "project_documents",
                          "projects", "segments", "share_revokes", "speaker_suggestions",
                          "speakers", "speaking_spans", "sqlite_sequence", "todo_events",
                          "todo_suggestions", "todos", "transcript_index",
                          "transcript_index_config", "transcript_index_data",
                          "transcript_index_idx", "transcript_index_mark"));
  // There is no ORDER BY here: the columns come in table order, so a new one belongs at its place
  // in the table, not in the alphabet.
  EXPECT_THAT(column<std::string>(*db, "SELECT name FROM pragma_table_info('notes')"),
              ElementsAre("id", "title", "type", "started_at", "ended_at", "duration_s",
                          "source_app", "language", "engine", "status", "cleanup_mode",
                          "line_edits", "cleanup_blocked", "thoughts", "title_by_user",
                          "guard_dropped", "planned_at", "answer_docs"));
  EXPECT_THAT(column<std::string>(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                       "sql IS NOT NULL ORDER BY name"),
              ElementsAre("answers_note", "note_projects_project", "notes_newest_first",
                          "projects_live_name", "segments_note", "segments_speakers",
                          "todo_events_todo", "todo_suggestions_todo", "todos_note"));
  // WAL mode is stored in the file, but `secure_delete` and `foreign_keys` belong to a connection
  // and have to be set at each open.
  EXPECT_EQ(value<std::string>(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value<std::int64_t>(*db, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(value<std::int64_t>(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(backups_in(dir.path()).empty());
}

TEST(NotesSchema, InMemoryDatabaseMatchesTheFileSchema) {
  auto memory = open_notes_db(":memory:");
  ASSERT_TRUE(memory);
  tessaly::testing::TempDir dir;
  auto file = open_notes_db((dir / "notes.db").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(*read_user_version(*memory), 16);
  EXPECT_EQ(schema_of(*memory), schema_of(*file));
}

// Every older version ends at 16 with the same schema as a new file, its rows kept, and one
// backup beside it for versions up to 14. Versions before 10 also get their action items as
// to-dos.
TEST(NotesSchema, EveryOlderVersionMigratesToTheSameSchemaWithDataKept) {
  const auto expected = fresh_schema();
  for (std::int64_t version = 0; version <= 16; ++version) {
    SCOPED_TRACE(version);
    tessaly::testing::TempDir dir;
    const std::string path = (dir / "notes.db").string();
    make_file_at_version(path, version);
    {
      // A plain connection fills the file, since `open_notes_db` would migrate it first. The
      // inserts name only columns that are already there at version 0, and the block closes the
      // connection before the real open.
      auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
      exec(*db, "INSERT INTO notes (id, title, started_at, status) VALUES (7, 'Kick-off', "
                "1700000000000, 'ready');"
                "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
                "VALUES (7, 'mic', 0, 900, 'hello there');"
                "INSERT INTO note_outputs (note_id, summary, decisions, action_items, "
                "open_questions, highlights, generated_at) VALUES (7, '[\"Met\"]', '[]', "
                "'[{\"text\":\"Send the deck\",\"owner\":\"Ann\"}]', '[]', '[]', 1);");
    }
    auto db = open_notes_db(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(*read_user_version(*db), 16);
    EXPECT_EQ(schema_of(*db), expected);
    EXPECT_EQ(value<std::string>(*db, "SELECT title FROM notes WHERE id = 7"), "Kick-off");
    EXPECT_EQ(value<std::string>(*db, "SELECT raw_text FROM segments WHERE note_id = 7"),
              "hello there");
    EXPECT_EQ(value<std::string>(*db, "SELECT sections FROM note_outputs WHERE note_id = 7"), "[]");
    // The step to version 10 turns stored action items into to-dos. A file at 9 passes it and gets
    // one for `Send the deck`; a file at 10 is past it, so the item stays in the stored outputs
    // only.
    EXPECT_EQ(value<std::int64_t>(*db, "SELECT COUNT(*) FROM todos"), version < 10 ? 1 : 0);

    if (version <= 14) {
      EXPECT_THAT(backups_in(dir.path()), ElementsAre("notes.db.bak-" + std::to_string(version)));
      // The backup must hold the state before the first step: the old version number and the note.
      // It is opened read-only so the check cannot alter it.
      auto backup = db::Connection::open(backup_path_for(path, version), db::OpenMode::ReadOnly);
      ASSERT_TRUE(backup);
      EXPECT_EQ(*read_user_version(*backup), version);
      EXPECT_EQ(value<std::int64_t>(*backup, "SELECT COUNT(*) FROM notes"), 1);
    } else {
      EXPECT_TRUE(backups_in(dir.path()).empty());
    }
  }
}

// Files made before note ids were kept unique: SQLite handed the highest id out again once its
// note was deleted. Opening rebuilds the table at the same version, rows and links kept.
TEST(NotesSchema, AnOlderNotesTableIsRebuiltSoNoIdIsHandedOutTwice) {
  const auto expected = fresh_schema();
  // A file at 9 goes through migration steps and one at 16 has none left, so the rebuild has to
  // depend on the table's shape and not on the version.
  for (const std::int64_t version : {9, 16}) {
    SCOPED_TRACE(version);
    tessaly::testing::TempDir dir;
    const std::string path = (dir / "notes.db").string();
    {
      auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
      // The old table is `INTEGER PRIMARY KEY` without AUTOINCREMENT. It is created before the
      // migration so that the steps build on it and add the later columns, such as
      // `title_by_user`, which the insert below uses.
      exec(*db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, type TEXT, "
                "started_at INTEGER NOT NULL, ended_at INTEGER, duration_s INTEGER NOT NULL "
                "DEFAULT 0, source_app TEXT, language TEXT, engine TEXT, status TEXT NOT NULL "
                "DEFAULT 'recording', cleanup_mode TEXT);");
      // For 16 the steps run up to min(16, 15) = 15 and the number is then stamped by hand, which
      // gives a file that says 16 and still has the old table. For 9 both numbers are 9.
      ok(migrate_notes_schema(*db, std::min<std::int64_t>(version, 15)));
      exec(*db, fmt::format("PRAGMA user_version = {};", version));
      exec(*db, "INSERT INTO notes (id, title, started_at, status, title_by_user) VALUES "
                "(4, 'Kick-off', 1700000000000, 'ready', 1), (9, 'Gone', 2, 'ready', 0);"
                "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
                "VALUES (4, 'mic', 0, 900, 'hello there');"
                "DELETE FROM notes WHERE id = 9;");
    }
    auto db = open_notes_db(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(*read_user_version(*db), 16);
    EXPECT_EQ(schema_of(*db), expected);
    EXPECT_EQ(value<std::string>(*db, "SELECT title || ':' || status || ':' || title_by_user "
                                      "FROM notes"),
              "Kick-off:ready:1");

    // The rebuilt table counts on from the highest id still present, 4, so the next is 5; the 9
    // deleted before the rebuild is not known any more.
    const NoteId next = ok(insert_note(*db, "Next", 3));
    EXPECT_EQ(next, 5);
    exec(*db, "DELETE FROM notes WHERE id = 5;");
    EXPECT_EQ(ok(insert_note(*db, "After", 4)), 6); // 5 is not handed out again

    // The transcript still hangs on its note: a line for no note is refused, and a note's
    // deletion takes its lines.
    EXPECT_EQ(value<std::int64_t>(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_FALSE(db->exec("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
                          "VALUES (77, 'mic', 0, 1, 'x');"));
    exec(*db, "DELETE FROM notes WHERE id = 4;");
    EXPECT_EQ(value<std::int64_t>(*db, "SELECT COUNT(*) FROM segments"), 0);
  }
}

TEST(NotesSchema, EmptyExistingFileIsBackedUpAsVersion0AndMigrated) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  // SQLite takes a file of zero bytes as an empty database at version 0. The backup depends on the
  // file being there, not on its contents: a missing file gets none.
  tessaly::testing::write_file(path, "");
  auto db = open_notes_db(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(*read_user_version(*db), 16);
  EXPECT_THAT(backups_in(dir.path()), ElementsAre("notes.db.bak-0"));
}

// A column an earlier build already added is left alone; only the version moves.
TEST(NotesSchema, ColumnStepsSkipColumnsThatAlreadyExist) {
  struct Case {
    std::int64_t version;
    std::string before;
  };
  // Each column is added by hand to a file whose version does not have it yet. The three cases at
  // 14 have one, the other or both of the two columns, so the check has to be made for each
  // column: with `planned_at` present, `answer_docs` must still be added.
  const Case cases[] = {
      {12, "ALTER TABLE todo_suggestions ADD COLUMN due_date TEXT;"},
      {13, "ALTER TABLE notes ADD COLUMN guard_dropped INTEGER NOT NULL DEFAULT 0;"},
      {14, "ALTER TABLE notes ADD COLUMN planned_at INTEGER;"},
      {14, "ALTER TABLE notes ADD COLUMN answer_docs TEXT;"},
      {14, "ALTER TABLE notes ADD COLUMN planned_at INTEGER;"
           "ALTER TABLE notes ADD COLUMN answer_docs TEXT;"},
  };
  const auto expected = fresh_schema();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    tessaly::testing::TempDir dir;
    const std::string path = (dir / "notes.db").string();
    make_file_at_version(path, c.version);
    {
      auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
      exec(*db, c.before);
    }
    auto db = open_notes_db(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(*read_user_version(*db), 16);
    EXPECT_EQ(schema_of(*db), expected);
  }
}

TEST(NotesSchema, FailedStepLeavesTheFileAtTheVersionBeforeIt) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  make_file_at_version(path, 4);
  {
    // Step 5 creates `speakers` without IF NOT EXISTS.
    auto db = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
    exec(*db, "CREATE TABLE speakers (x INTEGER);");
  }
  auto failed = open_notes_db(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "table speakers already exists");
  // A plain connection reads the file as the failure left it; `open_notes_db` would try the step
  // again.
  auto db = db::Connection::open(path, db::OpenMode::ReadWrite);
  EXPECT_EQ(*read_user_version(*db), 4);
  EXPECT_EQ(value<std::int64_t>(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                     "'participants'"),
            0);
  // The backup is made before the steps run, so it is there although the migration failed.
  EXPECT_THAT(backups_in(dir.path()), ElementsAre("notes.db.bak-4"));
}

TEST(NotesSchema, ExistingBackupIsNeverOverwritten) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  make_file_at_version(path, 9);
  tessaly::testing::write_file(dir / "notes.db.bak-9", "an earlier copy");
  ASSERT_TRUE(open_notes_db(path));
  EXPECT_EQ(tessaly::testing::read_file(dir / "notes.db.bak-9"), "an earlier copy");
}

// The copy is made under a temporary name: a stale partial copy is replaced, and a copy that
// fails leaves nothing at the backup path, so it is made again at the next attempt.
TEST(NotesSchema, BackupIsNeverLeftHalfWritten) {
  {
    tessaly::testing::TempDir dir;
    const std::string path = (dir / "notes.db").string();
    make_file_at_version(path, 9);
    tessaly::testing::write_file(dir / "notes.db.bak-9.partial", "cut short");
    ASSERT_TRUE(open_notes_db(path));
    EXPECT_THAT(files_in(dir.path()), Contains("notes.db.bak-9"));
    EXPECT_THAT(files_in(dir.path()), Not(Contains("notes.db.bak-9.partial")));
    // The text `cut short` is no database, so reading version 9 here shows that a full new copy
    // was made, not the stale one moved into place.
    auto backup = db::Connection::open(path + ".bak-9", db::OpenMode::ReadOnly);
    EXPECT_EQ(*read_user_version(*backup), 9);
  }
  {
    tessaly::testing::TempDir dir;
    const std::string path = (dir / "notes.db").string();
    make_file_at_version(path, 9);
    // Something the copy cannot replace stands at the temporary name.
    fs::create_directories(dir / "notes.db.bak-9.partial" / "busy");
    // A failed copy does not stop the open: the file is still migrated to 16, without a backup,
    // and no half-made file takes the backup's name.
    auto db = open_notes_db(path);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(*read_user_version(*db), 16);
    EXPECT_FALSE(fs::exists(dir / "notes.db.bak-9"));
  }
}

TEST(NotesSchema, ToolServerOpenerNeedsAnExistingFileAndDoesNotMigrate) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  EXPECT_FALSE(open_notes_db_rw(path));
  EXPECT_FALSE(fs::exists(path));

  make_file_at_version(path, 9);
  auto db = open_notes_db_rw(path);
  ASSERT_TRUE(db) << db.error().message;
  // The file stays at 9 and gets no backup, so code behind this opener can meet an older schema.
  EXPECT_EQ(*read_user_version(*db), 9);
  EXPECT_EQ(value<std::int64_t>(*db, "PRAGMA secure_delete"), 1);
  EXPECT_TRUE(backups_in(dir.path()).empty());
}

TEST(NotesSchema, CompactionLeavesTheFileInWalModeWithAnEmptyLog) {
  tessaly::testing::TempDir dir;
  const std::string path = (dir / "notes.db").string();
  auto db = open_notes_db(path);
  ASSERT_TRUE(db);
  exec(*db, "INSERT INTO notes (title, started_at) VALUES ('a', 1); DELETE FROM notes;");
  ok(compact_database(*db));
  EXPECT_EQ(value<std::string>(*db, "PRAGMA journal_mode"), "wal");
  // Both endings count as empty: SQLite may remove the log or keep it at zero length after a
  // truncating checkpoint.
  EXPECT_TRUE(!fs::exists(path + "-wal") || fs::file_size(path + "-wal") == 0);
}

TEST(NotesSchema, DeletingANoteCascadesOnlyToItsOwnTables) {
  auto db = fresh_db();
  // Several inserts give no column names, so they depend on the column count and order of tables
  // like `speakers`; a new column there breaks this text.
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'a', 1);"
           "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
           "VALUES (1, 'mic', 0, 1, 'x');"
           "INSERT INTO bookmarks (note_id, at_ms) VALUES (1, 5);"
           "INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, "
           "highlights, generated_at) VALUES (1, '[]', '[]', '[]', '[]', '[]', 1);"
           "INSERT INTO speakers VALUES (1, 0, 'Ann');"
           "INSERT INTO participants (note_id, name) VALUES (1, 'Ann');"
           "INSERT INTO speaking_spans VALUES (1, 'Ann', 0, 1);"
           "INSERT INTO speaker_suggestions VALUES (1, 0, 'Ann');"
           "INSERT INTO answers (note_id, asked_ms, speaker, question, answer, sources, mode) "
           "VALUES (1, 0, 's', 'q', 'a', '[]', 'm');"
           "INSERT INTO note_shares VALUES (1, 'share', 'url');"
           "INSERT INTO todos (note_id, text, created_at) VALUES (1, 't', 1);"
           "INSERT INTO note_projects VALUES (1, 1);"
           "DELETE FROM notes WHERE id = 1;");
  for (std::string table : {"segments", "bookmarks", "note_outputs", "speakers", "participants",
                            "speaking_spans", "speaker_suggestions"}) {
    EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM " + table), 0) << table;
  }
  // These rows outlive the note on a plain DELETE, so code that wants them gone has to delete them
  // itself. `note_projects` even takes project 1, for which no project was inserted here.
  for (std::string table : {"answers", "note_shares", "todos", "note_projects"}) {
    EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM " + table), 1) << table;
  }
  // The refusal of note 99 shows that foreign keys are enforced, without which the zero counts
  // above could not come from cascades.
  EXPECT_FALSE(db.execute("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text) "
                          "VALUES (99, 'mic', 0, 1, 'x')"));
}

} // namespace
} // namespace tessaly::store
