// Schema and migrations of "notes.db". The base batches run on every open; the numbered steps
// run only while "PRAGMA user_version" is below their number. Steps 10 and 11 fill the to-do
// list from the stored action items (src/store/todos/backfill.h). Note ids are never
// handed out twice (AUTOINCREMENT): recorded audio, knowledge passages and shares are named by
// the id, so a new note on a reused id would take up what a deleted one left. A file made before
// that gets its notes table rebuilt once, by shape, at the same version.
#include "src/store/notes/schema.h"

#include "src/common/log.h"
#include "src/store/notes/clock.h"
#include "src/store/notes/speaker_counts.h"
#include "src/store/notes/transcript_index.h"
#include "src/store/todos/backfill.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tessaly::store {
namespace {

// Brings a notes database to the current tables and columns, and opens, copies and compacts it.
// Opening checks whether the file was there, configures the connection, copies a file of version
// 14 or lower, then migrates. The version stored in the file is the state the steps share: each
// compares it with its own number, does its work and raises it, so they must run in ascending
// order. Failures of the copy, the id rebuild, the final VACUUM, the transcript index and the
// speaker counts are logged and opening goes on; another step's failure reaches the caller.
constexpr Logger logger{"brevant_desktop::notes_store"};

// IF NOT EXISTS leaves the tables of an older file as they are. Columns added by the numbered
// steps must stay out of these definitions: a new file starts at version 0 and runs the same ALTER
// TABLE steps, which would fail on a column already there. `answers` has no foreign key, so
// deleting a note does not cascade to its rows.
constexpr std::string_view kBaseBatch = R"sql(
CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  type TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_s INTEGER NOT NULL DEFAULT 0,
  source_app TEXT,
  language TEXT,
  engine TEXT,
  status TEXT NOT NULL DEFAULT 'recording',
  cleanup_mode TEXT
);
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  stream TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  raw_text TEXT NOT NULL,
  clean_text TEXT,
  confidence REAL
);
CREATE INDEX IF NOT EXISTS segments_note ON segments(note_id, start_ms);
CREATE TABLE IF NOT EXISTS bookmarks (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  at_ms INTEGER NOT NULL,
  label TEXT
);
CREATE TABLE IF NOT EXISTS note_outputs (
  note_id INTEGER PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,
  summary TEXT NOT NULL,
  decisions TEXT NOT NULL,
  action_items TEXT NOT NULL,
  open_questions TEXT NOT NULL,
  highlights TEXT NOT NULL,
  model TEXT,
  generated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS answers (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL,
  asked_ms INTEGER NOT NULL,
  speaker TEXT NOT NULL,
  question TEXT NOT NULL,
  answer TEXT NOT NULL,
  sources TEXT NOT NULL,
  mode TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS answers_note ON answers(note_id, asked_ms);
)sql";

// Neither table refers to `notes`, so no cascade removes a share or a queued revoke along with its
// note.
constexpr std::string_view kShareBatch = R"sql(
CREATE TABLE IF NOT EXISTS note_shares (
  note_id INTEGER PRIMARY KEY,
  share_id TEXT NOT NULL,
  url TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS share_revokes (share_id TEXT PRIMARY KEY);
)sql";

// Kept apart from the base batch because the `speaker` column exists only from step 4 on.
constexpr std::string_view kSegmentsSpeakersIndex =
    "CREATE INDEX IF NOT EXISTS segments_speakers ON segments(note_id, stream, speaker);";

// A plain CREATE TABLE fails when the table exists. The step's version check keeps it from running
// twice, and its transaction undoes a run that stopped halfway.
constexpr std::string_view kStep5 = R"sql(
CREATE TABLE speakers (
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (note_id, idx)
);
CREATE TABLE participants (
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  name TEXT NOT NULL
);
)sql";

// SQLite adds a NOT NULL column only with a default other than NULL. Participants already stored
// therefore read as origin 'platform', spoke 0 and me 0.
constexpr std::string_view kStep6 = R"sql(
ALTER TABLE participants ADD COLUMN origin TEXT NOT NULL DEFAULT 'platform';
ALTER TABLE participants ADD COLUMN spoke INTEGER NOT NULL DEFAULT 0;
ALTER TABLE participants ADD COLUMN me INTEGER NOT NULL DEFAULT 0;
CREATE TABLE speaking_spans (
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL
);
)sql";

constexpr std::string_view kStep7 = R"sql(
CREATE TABLE speaker_suggestions (
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (note_id, idx)
);
)sql";

// Outputs stored before this step read as `overview` NULL and `sections` '[]', an empty JSON list.
constexpr std::string_view kStep9 = R"sql(
ALTER TABLE note_outputs ADD COLUMN overview TEXT;
ALTER TABLE note_outputs ADD COLUMN sections TEXT NOT NULL DEFAULT '[]';
)sql";

// No foreign key ties a to-do to its note or an event to its to-do, so a delete in one table
// leaves the rows of the others in place.
constexpr std::string_view kTodoTables = R"sql(
CREATE TABLE IF NOT EXISTS todos (
  id INTEGER PRIMARY KEY,
  note_id INTEGER,
  source_index INTEGER,
  -- The item as the notes pass last wrote it: re-runs match on this, so the user's rewording still matches.
  source_text TEXT,
  text TEXT NOT NULL,
  owner TEXT NOT NULL DEFAULT 'me',
  due_date TEXT,
  due_text TEXT,
  at_ms INTEGER,
  notes TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'open',
  position REAL NOT NULL DEFAULT 0,
  user_edited INTEGER NOT NULL DEFAULT 0,
  origin TEXT NOT NULL DEFAULT 'meeting',
  draft TEXT,
  created_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX IF NOT EXISTS todos_note ON todos(note_id);
CREATE TABLE IF NOT EXISTS todo_events (
  id INTEGER PRIMARY KEY,
  todo_id INTEGER NOT NULL,
  at INTEGER NOT NULL,
  actor TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS todo_events_todo ON todo_events(todo_id);
)sql";

constexpr std::string_view kStep12 = R"sql(
CREATE TABLE IF NOT EXISTS todo_suggestions (
  id INTEGER PRIMARY KEY,
  todo_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  reason TEXT NOT NULL,
  source_note_id INTEGER,
  at_ms INTEGER,
  status TEXT NOT NULL DEFAULT 'open',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS todo_suggestions_todo ON todo_suggestions(todo_id);
)sql";

// The unique index covers only projects that are not archived and ignores ASCII case: while
// "Apollo" is live, a second live "apollo" is refused, and archiving the first frees the name.
// Clearing `archived_at` fails if the name has been taken meanwhile.
constexpr std::string_view kProjectTables = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  brief TEXT,
  created_at INTEGER NOT NULL,
  archived_at INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS projects_live_name ON projects(name COLLATE NOCASE) WHERE archived_at IS NULL;
CREATE TABLE IF NOT EXISTS note_projects (
  note_id INTEGER NOT NULL,
  project_id INTEGER NOT NULL,
  PRIMARY KEY (note_id, project_id)
);
CREATE INDEX IF NOT EXISTS note_projects_project ON note_projects(project_id);
CREATE TABLE IF NOT EXISTS project_documents (
  project_id INTEGER NOT NULL,
  doc_id INTEGER NOT NULL,
  PRIMARY KEY (project_id, doc_id)
);
)sql";

// Looks at the path itself, so a symbolic link counts as existing even when its target is gone. A
// path that cannot be examined gives false.
bool exists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Status set_version(db::Connection &connection, std::int64_t version) {
  return connection.exec(fmt::format("PRAGMA user_version = {};", version));
}

// The copy is written under a temporary name and renamed into place, so a copy cut short (a
// full disk) never sits at the backup path looking complete; it is made again next time.
Status back_up(db::Connection &connection, const std::string &backup) {
  const std::string partial = backup + ".partial";
  std::error_code ec;
  // VACUUM INTO refuses a target file that already has content, so what an interrupted copy left
  // must go first.
  std::filesystem::remove(partial, ec);
  // The copy is made through SQLite and so includes changes still in the write-ahead log, which
  // copying the main file alone would miss.
  TRY(statement, connection.prepare("VACUUM INTO ?1"));
  TRY_VOID(statement.bind(1, partial));
  if (auto ran = statement.run(); !ran) {
    std::filesystem::remove(partial, ec);
    return ran;
  }
  std::filesystem::rename(partial, backup, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return fail("could not move the copy into place: {}", ec.message());
  }
  return {};
}

// Runs before the base batches, so the copy holds the file as it was found. A file at version 9 is
// copied to "{path}.bak-9"; a later open that still finds version 9 keeps that first copy. An
// unreadable version or one above 14 makes no copy, and after a failed copy the migration goes
// ahead.
void back_up_before_migrating(db::Connection &connection, const std::string &path) {
  auto version = read_user_version(connection);
  if (!version || *version > 14) return;
  const std::string backup = backup_path_for(path, *version);
  if (exists(backup)) return;
  if (auto copied = back_up(connection, backup); !copied) {
    logger.warn("notes: could not back up the notes database before migrating: {}",
                copied.error().message);
  }
}

// A step with its own transaction, for the steps that do more than one batch.
template <class Body>
Status transactional_step(db::Connection &connection, std::int64_t version, Body &&body) {
  TRY(current, read_user_version(connection));
  if (current >= version) return {};
  TRY(tx, db::Transaction::begin(connection));
  TRY_VOID(body());
  // Set in the same transaction as the work: committed apart, a crash between the two would run
  // the step again on tables that already have its changes.
  TRY_VOID(set_version(connection, version));
  return tx.commit();
}

// Steps 13 and 14: a column an earlier build may already have added.
Status add_column_step(db::Connection &connection, std::int64_t version, std::string_view table,
                       std::string_view column, std::string_view declaration) {
  TRY(current, read_user_version(connection));
  if (current >= version) return {};
  TRY(has,
      connection.query_value<bool>(fmt::format(
          "SELECT COUNT(*) > 0 FROM pragma_table_info('{}') WHERE name = '{}'", table, column)));
  // The ALTER and the version are separate writes here. If only the ALTER got through, the next
  // run finds the column, skips the ALTER and just sets the version.
  if (!has) {
    TRY_VOID(connection.exec(
        fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, declaration)));
  }
  return set_version(connection, version);
}

// The tables must exist before the backfill fills them. A failed backfill takes the tables and the
// version back with it, so the next open starts the step afresh.
Status step_10(db::Connection &connection) {
  return transactional_step(connection, 10, [&]() -> Status {
    TRY_VOID(connection.exec(kTodoTables));
    return todos::backfill_todos_from_outputs(connection, now_unix_ms());
  });
}

Status step_11(db::Connection &connection) {
  return transactional_step(connection, 11,
                            [&] { return todos::backfill_todo_due_dates(connection); });
}

Status step_15(db::Connection &connection) {
  return transactional_step(connection, 15, [&]() -> Status {
    TRY_VOID(connection.exec(kProjectTables));
    constexpr std::pair<std::string_view, std::string_view> columns[] = {{"planned_at", "INTEGER"},
                                                                         {"answer_docs", "TEXT"}};
    // Each column is checked by itself, so a table that already has one of the two gets just the
    // other.
    for (const auto &[name, type] : columns) {
      TRY(has, notes_has_column(connection, name));
      if (!has) {
        TRY_VOID(connection.exec(fmt::format("ALTER TABLE notes ADD COLUMN {} {};", name, type)));
      }
    }
    return {};
  });
}

// Quotes inside the name are doubled, as SQL wants: a"b becomes "a""b".
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') out += c;
  }
  return out + "\"";
}

struct TableColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  bool key = false;
};

Result<std::vector<TableColumn>> notes_columns(db::Connection &connection) {
  return connection.collect<TableColumn>(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('notes')",
      [](const db::Statement &row) -> Result<TableColumn> {
        TRY(name, row.get<std::string>(0));
        TRY(type, row.get<std::string>(1));
        TRY(not_null, row.get<bool>(2));
        TRY(default_value, row.get<std::optional<std::string>>(3));
        // `pk` is 0 outside the primary key and otherwise the column's place in it, counted from
        // 1.
        TRY(key, row.get<std::int64_t>(4));
        return TableColumn{std::move(name), std::move(type), not_null, std::move(default_value),
                           key != 0};
      });
}

// The notes table of an older file, rebuilt with AUTOINCREMENT: the same columns in the same
// order with the same types and defaults, every row with its id. sqlite_sequence starts at the
// highest id kept. Foreign keys are off while the old table is dropped, so the child rows are
// left as they are and point at the new table by name.
Status rebuild_notes_table(db::Connection &connection, const std::vector<TableColumn> &columns) {
  std::string definitions;
  std::string names;
  for (const auto &column : columns) {
    if (!names.empty()) {
      definitions += ", ";
      names += ", ";
    }
    names += quoted_name(column.name);
    definitions += quoted_name(column.name);
    // SQLite allows AUTOINCREMENT only on a column declared INTEGER PRIMARY KEY, so the key's
    // definition is written out here and its reported type and default are passed over.
    if (column.key) {
      definitions += " INTEGER PRIMARY KEY AUTOINCREMENT";
      continue;
    }
    if (!column.type.empty()) definitions += " " + column.type;
    if (column.not_null) definitions += " NOT NULL";
    // The default is already SQL and goes in as it is: `status` becomes "status" TEXT NOT NULL
    // DEFAULT 'recording'.
    if (column.default_value) definitions += " DEFAULT " + *column.default_value;
  }
  TRY(tx, db::Transaction::begin(connection));
  TRY_VOID(connection.exec("DROP TABLE IF EXISTS notes_rebuilt;"));
  TRY_VOID(connection.exec(fmt::format("CREATE TABLE notes_rebuilt ({});", definitions)));
  // Naming the columns on both sides copies `id` as a value, so the ids that child rows hold still
  // match.
  TRY_VOID(connection.exec(
      fmt::format("INSERT INTO notes_rebuilt ({0}) SELECT {0} FROM notes;", names)));
  // Dropping `notes` also drops its indexes and triggers. Those of the speaker counts come back in
  // `keep_speaker_counts`, which is why `open_notes_db` calls it after the migration.
  TRY_VOID(connection.exec("DROP TABLE notes; ALTER TABLE notes_rebuilt RENAME TO notes;"));
  return tx.commit();
}

// Runs outside any transaction (foreign keys can only be switched there). A file already in
// shape is left alone; a failure leaves the table as it was and is the caller's to log.
Status never_reuse_note_ids(db::Connection &connection) {
  TRY(sql, connection.query_optional<std::string>(
               "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'notes'"));
  if (!sql) return {};
  TRY(has_autoincrement,
      connection.query_value<bool>("SELECT instr(upper(?1), 'AUTOINCREMENT') > 0", *sql));
  if (has_autoincrement) return {};
  TRY(columns, notes_columns(connection));
  const auto keys = std::count_if(columns.begin(), columns.end(),
                                  [](const TableColumn &column) { return column.key; });
  const auto id = std::find_if(columns.begin(), columns.end(),
                               [](const TableColumn &column) { return column.name == "id"; });
  // The rebuild writes PRIMARY KEY on the key column itself, which works for one key column only,
  // and the child tables refer to `notes(id)`.
  if (keys != 1 || id == columns.end() || !id->key)
    return fail("the notes table has no single id key");
  TRY(foreign_keys, connection.query_value<bool>("PRAGMA foreign_keys"));
  if (foreign_keys) TRY_VOID(connection.exec("PRAGMA foreign_keys = OFF;"));
  // The result is held back until foreign keys are on again, so a failed rebuild does not return
  // early with them off.
  auto rebuilt = rebuild_notes_table(connection, columns);
  if (foreign_keys) (void)connection.exec("PRAGMA foreign_keys = ON;");
  return rebuilt;
}

void step_16(db::Connection &connection) {
  auto version = read_user_version(connection);
  if (version && *version >= 16) return;
  // VACUUM cannot run inside a transaction, so this step does not use `transactional_step`. The
  // version comes second, so a failed VACUUM leaves the file at 15.
  if (auto vacuumed = connection.exec("VACUUM; PRAGMA user_version = 16;"); !vacuumed) {
    logger.warn("notes: vacuum failed: {}", vacuumed.error().message);
  }
}

} // namespace

// The timeout comes first, so the later statements wait for another connection's lock instead of
// failing at once. WAL mode is stored in the file; the other settings last only as long as the
// connection.
void apply_connection_pragmas(db::Connection &connection) {
  (void)connection.set_busy_timeout(5000);
  (void)connection.exec("PRAGMA secure_delete = ON; PRAGMA synchronous = NORMAL;");
  (void)connection.query_optional<std::string>("PRAGMA journal_mode = WAL");
}

Result<std::int64_t> read_user_version(db::Connection &connection) {
  return connection.query_value<std::int64_t>("PRAGMA user_version");
}

Status migrate_step(db::Connection &connection, std::int64_t version, std::string_view batch) {
  return transactional_step(connection, version, [&] { return connection.exec(batch); });
}

// A missing `notes` table has no columns to report and gives false, not an error.
Result<bool> notes_has_column(db::Connection &connection, std::string_view column) {
  return connection.query_value<bool>(
      "SELECT COUNT(*) > 0 FROM pragma_table_info('notes') WHERE name = ?1", column);
}

std::string backup_path_for(const std::string &path, std::int64_t version) {
  return fmt::format("{}.bak-{}", path, version);
}

Status migrate_notes_schema(db::Connection &connection, std::int64_t up_to) {
  TRY_VOID(connection.exec(kBaseBatch));
  TRY_VOID(connection.exec(kShareBatch));
  // With `up_to` 16 and a file at version 7, steps 1 to 7 find the version reached and return, and
  // step 8 is the first to run.
  const auto step = [&](std::int64_t version, std::string_view batch) -> Status {
    if (version > up_to) return {};
    return migrate_step(connection, version, batch);
  };
  TRY_VOID(step(1, "ALTER TABLE notes ADD COLUMN line_edits INTEGER NOT NULL DEFAULT 0;"));
  TRY_VOID(step(2, "ALTER TABLE notes ADD COLUMN cleanup_blocked TEXT;"));
  TRY_VOID(step(3, "ALTER TABLE notes ADD COLUMN thoughts TEXT;"));
  TRY_VOID(step(4, "ALTER TABLE segments ADD COLUMN speaker INTEGER;"));
  // Below 4 there is no `speaker` column to index, and every later step is out of range too.
  if (up_to < 4) return {};
  TRY_VOID(connection.exec(kSegmentsSpeakersIndex));
  TRY_VOID(step(5, kStep5));
  TRY_VOID(step(6, kStep6));
  TRY_VOID(step(7, kStep7));
  TRY_VOID(step(8, "ALTER TABLE notes ADD COLUMN title_by_user INTEGER NOT NULL DEFAULT 0;"));
  TRY_VOID(step(9, kStep9));
  if (up_to >= 10) TRY_VOID(step_10(connection));
  if (up_to >= 11) TRY_VOID(step_11(connection));
  TRY_VOID(step(12, kStep12));
  if (up_to >= 13) {
    TRY_VOID(add_column_step(connection, 13, "todo_suggestions", "due_date", "TEXT"));
  }
  if (up_to >= 14) {
    TRY_VOID(
        add_column_step(connection, 14, "notes", "guard_dropped", "INTEGER NOT NULL DEFAULT 0"));
  }
  if (up_to >= 15) TRY_VOID(step_15(connection));
  if (up_to >= 16) {
    // Not a numbered step: the file stays readable by builds that know version 16, and a
    // failure keeps the notes usable as they were.
    if (auto kept = never_reuse_note_ids(connection); !kept)
      logger.warn("notes: could not rebuild the notes table for unique ids: {}",
                  kept.error().message);
    // Comes after the rebuild, so on a file below 16 the VACUUM also gives back the pages of the
    // dropped table.
    step_16(connection);
    // Beside the schema, not part of it: without the index the searches scan the lines.
    if (auto indexed = ensure_transcript_index(connection); !indexed)
      logger.warn("notes: could not set up the transcript index: {}", indexed.error().message);
  }
  return {};
}

Result<db::Connection> open_notes_db(const std::string &path) {
  // Checked before the open, which creates a missing file; afterwards a new, empty file would look
  // like one worth copying.
  const bool existed = path != ":memory:" && exists(path);
  TRY(connection, db::Connection::open(path, db::OpenMode::ReadWriteCreate));
  apply_connection_pragmas(connection);
  if (existed) back_up_before_migrating(connection, path);
  TRY_VOID(migrate_notes_schema(connection, kSchemaVersion));
  // Beside version 16, not a step of it: without the counts every list counts the lines.
  if (auto kept = keep_speaker_counts(connection); !kept)
    logger.warn("notes: could not keep speaker counts: {}", kept.error().message);
  return connection;
}

Status compact_database(db::Connection &connection) {
  // In WAL mode the rebuilt database goes into the log first. The checkpoint below moves it into
  // the main file and cuts the log to zero length.
  TRY_VOID(connection.exec("VACUUM"));
  auto statement = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!statement) return tl::unexpected(statement.error());
  TRY(row, statement->step());
  if (!row) return fail(std::string(db::kNoRowsMessage));
  // Releases the checkpoint's statement first: leaving WAL mode needs the database to itself, and
  // a statement still open could stand in the way.
  statement = {};
  // Leaving WAL mode removes the log file, and the second pass turns the mode on again. The
  // outcome is ignored: while another connection is open the mode stays WAL, and the function
  // still succeeds.
  for (std::string_view mode : {"DELETE", "WAL"}) {
    (void)connection.query_optional<std::string>(fmt::format("PRAGMA journal_mode = {}", mode));
  }
  return {};
}

Result<db::Connection> open_notes_db_rw(const std::string &path) {
  TRY(connection, db::Connection::open(path, db::OpenMode::ReadWrite));
  TRY_VOID(connection.set_busy_timeout(5000));
  // Secure delete belongs to the connection, not the file, so a second process must set it for its
  // own deletes.
  TRY_VOID(connection.exec("PRAGMA secure_delete = ON;"));
  return connection;
}

} // namespace tessaly::store
