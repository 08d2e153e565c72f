// The meetings database "notes.db": how a connection of the local stores is configured, the
// schema at version 16 and the sixteen migration steps that bring any older file there.
// Opening backs an old file up first (a copy "notes.db.bak-{version}" beside it, made once per
// version) and then migrates step by step; every step commits by itself, so a failed step leaves
// the file at the version before it.
//
// The tool server, a second process on the same file, uses `open_notes_db_rw`: an existing file,
// read-write, never created or migrated.
#pragma once

#include "src/db/sqlite.h"

#include <cstdint>
#include <string>

namespace tessaly::store {

inline constexpr std::int64_t kSchemaVersion = 16;

// Busy timeout of 5 s, secure delete, synchronous NORMAL, write-ahead log; failures ignored.
// Shared with the dictation-history and knowledge databases.
void apply_connection_pragmas(db::Connection &connection);

Result<std::int64_t> read_user_version(db::Connection &connection);

// Runs `batch` and sets the version to `version` in one transaction, unless the file is already
// at `version` or later.
Status migrate_step(db::Connection &connection, std::int64_t version, std::string_view batch);

Result<bool> notes_has_column(db::Connection &connection, std::string_view column);

// Opens `path` (a file, or ":memory:"), creating it when missing, then backs it up and migrates
// it to version 16 (15 when only the final VACUUM failed, which is logged and retried on the
// next open), then keeps the speaker counts beside it (speaker_counts.h).
Result<db::Connection> open_notes_db(const std::string &path);

// The base batches and the steps up to `up_to`, on a connection already configured. Opening
// runs it with 16; tests and benchmarks build files at an older version with a lower value.
Status migrate_notes_schema(db::Connection &connection, std::int64_t up_to);

// VACUUM, a truncating WAL checkpoint, then the journal mode set to DELETE and back to WAL.
Status compact_database(db::Connection &connection);

// The tool server's connection: the file must exist (nothing is created); busy timeout of 5 s
// and secure delete; no journal-mode change, no version check, no migration. Every failure is
// returned. The desktop application keeps the file in WAL mode, so the tool server reads while
// it writes. On this connection the tool server uses the same operations as the desktop side:
// `load_note_summaries` / `load_note` (listing.h), `action_items_from_json` /
// `string_list_from_json` for its own column reads, `load_todos` and `update_todo_status`
// with "done" or "open" (todos/store.h).
Result<db::Connection> open_notes_db_rw(const std::string &path);

// The backup path for a file at `version`: "{path}.bak-{version}".
std::string backup_path_for(const std::string &path, std::int64_t version);

} // namespace tessaly::store
