#include "src/mcp/session.h"

#include "src/common/files.h"
#include "src/common/strict_json.h"
#include "src/store/notes/speaker_counts.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace tessaly::mcp {
namespace {

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_inode(const FileIdentity &a, const FileIdentity &b) {
  return a.device == b.device && a.inode == b.inode;
}

bool read_ai_apps_switch(const std::filesystem::path &settings) {
  auto content = read_file_bytes(settings);
  if (!content) return false;
  auto parsed = parse_json(*content);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find("aiAppsEnabled");
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

// Where the write-ahead log and its shared-memory file are not there (the desktop program is
// closed), read-write but with every change refused: a read-only connection can make those two
// files beside a file in WAL mode but never take them away, so each session would leave them
// behind; the last connection of a read-write kind checkpoints and removes them. Where they are
// there already (the desktop program or another reader has the file open), a read-only
// connection reads the file as they do, and leaves the two files as it found them without the
// checkpoint and removal at its end. A file the user may not write is read with a read-only
// connection.
Result<db::Connection> open_for_reading(const std::filesystem::path &notes_db) {
  const std::string path = notes_db.string();
  std::error_code ec;
  const bool log_open =
      std::filesystem::exists(path + "-wal", ec) && std::filesystem::exists(path + "-shm", ec);
  Result<db::Connection> connection = tl::unexpected(Error{"not opened"});
  if (!log_open) {
    connection = db::Connection::open(path, db::OpenMode::ReadWrite);
    if (connection)
      if (auto guarded = connection->exec("PRAGMA query_only = ON;"); !guarded)
        return tl::unexpected(guarded.error());
  }
  if (!connection) connection = db::Connection::open(path, db::OpenMode::ReadOnly);
  if (!connection) return connection;
  TRY_VOID(connection->set_busy_timeout(5000));
  // Plans that do not depend on the values bound: otherwise SQLite prepares a statement again
  // whenever a value its plan read (a list's limit, say) is bound anew, once every call. Each
  // statement orders its rows fully, so the plan changes no answer.
  if (const int code =
          sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
      code != SQLITE_OK)
    return tl::unexpected(connection->last_error());
  return connection;
}

} // namespace

bool same_file_identity(const FileIdentity &a, const FileIdentity &b) {
  return same_inode(a, b) && a.size == b.size && same_time(a.modified, b.modified) &&
         same_time(a.changed, b.changed);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

Result<db::Statement *> PreparedStatements::prepare(db::Connection &connection,
                                                    std::string_view sql) {
  auto kept = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry &entry) { return entry.sql == sql; });
  if (kept != entries_.end()) {
    kept->statement.reset();
    return &kept->statement;
  }
  TRY(statement, store::prepare_listing(connection, sql));
  entries_.push_back(Entry{std::string(sql), std::move(statement)});
  return &entries_.back().statement;
}

void PreparedStatements::reset_all() {
  for (Entry &entry : entries_)
    entry.statement.reset();
}

ToolDb::ToolDb(db::Connection &connection)
    : connection_(&connection), own_(std::make_shared<PreparedStatements>()),
      statements_(own_.get()) {}

ToolDb::ToolDb(db::Connection &connection, PreparedStatements &statements)
    : connection_(&connection), statements_(&statements) {}

Result<db::Statement *> ToolDb::prepare(std::string_view sql) const {
  return statements_->prepare(*connection_, sql);
}

timespec wall_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

McpSession::McpSession(McpPaths paths, WallClock clock) : paths_(std::move(paths)), clock_(clock) {}

McpSession::~McpSession() {
  // At the end of the session the connection closes as the last connection to a file does
  // (checkpointed, the log files taken away) unless the file there now is another.
  const std::optional<FileIdentity> now = file_identity(paths_.notes_db);
  drop_connection(now && notes_db_inode_ && same_inode(*notes_db_inode_, *now));
}

bool McpSession::ai_apps_enabled() {
  const std::optional<FileIdentity> now = file_identity(paths_.settings);
  if (settings_read_ && now && same_file_identity(*settings_read_, *now)) return ai_apps_enabled_;
  ai_apps_enabled_ = now && read_ai_apps_switch(paths_.settings);
  settings_read_ = now && settled(*now) ? now : std::nullopt;
  return ai_apps_enabled_;
}

Result<std::optional<ToolDb>> McpSession::reading_db() {
  const std::optional<FileIdentity> now = file_identity(paths_.notes_db);
  if (!now) {
    drop_connection(false);
    return std::optional<ToolDb>{};
  }
  // A change of the file itself, not through its log: restored or replaced, renamed over or
  // copied into (a connection's pages of the old content would answer otherwise).
  if (!notes_db_opened_ || !same_file_identity(*notes_db_opened_, *now))
    drop_connection(notes_db_inode_ && same_inode(*notes_db_inode_, *now));
  if (!connection_.is_open()) {
    TRY(connection, open_for_reading(paths_.notes_db));
    connection_ = std::move(connection);
    notes_db_inode_ = now;
    notes_db_opened_ = settled(*now) ? now : std::nullopt;
  }
  return std::optional<ToolDb>{ToolDb(connection_, statements_)};
}

bool McpSession::settled(const FileIdentity &file) const {
  const timespec now = clock_();
  return now.tv_sec - file.modified.tv_sec >= 2 && now.tv_sec - file.changed.tv_sec >= 2;
}

void McpSession::end_call() {
  statements_.reset_all();
}

void McpSession::drop_connection(bool same_file) {
  notes_db_opened_.reset();
  notes_db_inode_.reset();
  if (!connection_.is_open()) return;
  // The log beside the path belongs to the file there now, not to one renamed over or taken
  // away: closing a connection to that one must not checkpoint into it or take it away.
  if (!same_file)
    sqlite3_db_config(connection_.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  statements_ = PreparedStatements{};
  connection_ = db::Connection{};
}

} // namespace tessaly::mcp
