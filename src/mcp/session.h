// What one tool server session keeps between its calls, so that a client asking a thousand
// questions pays for opening "notes.db" and reading the settings once, not every time:
// - the AI-apps switch, read again only when the settings file is not the one last read (its
//   identity, size and times differ, as every write of it makes them);
// - one connection to "notes.db", opened at the first reading call and opened again when the
//   file at the path is not as it was (restored, replaced or copied into; writes through the
//   write-ahead log leave it as it is, and the connection sees those itself) or dropped when the
//   file is gone, so no call answers from content the user no longer has;
// - each tool's statements, prepared once on that connection and reset after every call, so no
//   call leaves a read transaction open that would hold back the desktop program's writes.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::mcp {

struct McpPaths {
  std::filesystem::path notes_db; // "{local}/{identifier}/notes.db"
  std::filesystem::path settings; // "{roaming}/{identifier}/settings.json"
};

// Which file a path named when it was read: two reads of the same key saw the same content as
// far as the file system tells.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool same_file_identity(const FileIdentity &a, const FileIdentity &b);

// The identity of the file at `path`, or nothing when there is none.
std::optional<FileIdentity> file_identity(const std::filesystem::path &path);

// A connection's statements, each prepared once (by its SQL text) and handed out reset.
class PreparedStatements {
public:
  Result<db::Statement *> prepare(db::Connection &connection, std::string_view sql);
  // Ends every statement's run, so none holds the file.
  void reset_all();

private:
  struct Entry {
    std::string sql;
    db::Statement statement;
  };
  // A deque: a statement handed out stays where it is while a call prepares the next one.
  std::deque<Entry> entries_;
};

// The database a reading tool answers from: its connection and where its statements are kept,
// the session's or, made from a bare connection, the call's own.
class ToolDb {
public:
  ToolDb(db::Connection &connection); // NOLINT(google-explicit-constructor): a call's own
  ToolDb(db::Connection &connection, PreparedStatements &statements);

  db::Connection &connection() const { return *connection_; }
  // The statement for `sql`, reset and ready to bind; a list query's speaker count falls back
  // to counting where the file has no stored counts (store::prepare_listing).
  Result<db::Statement *> prepare(std::string_view sql) const;

private:
  db::Connection *connection_;
  std::shared_ptr<PreparedStatements> own_;
  PreparedStatements *statements_;
};

// The time of day a file's times are compared with.
using WallClock = timespec (*)();
timespec wall_clock_now();

class McpSession {
public:
  explicit McpSession(McpPaths paths, WallClock clock = wall_clock_now);
  ~McpSession();
  McpSession(const McpSession &) = delete;
  McpSession &operator=(const McpSession &) = delete;

  const McpPaths &paths() const { return paths_; }

  // Whether "aiAppsEnabled" is true in the settings file as it is now.
  bool ai_apps_enabled();

  // The reading connection, when "notes.db" is there; nothing when it is not (the tools never
  // create it), an error when it cannot be opened.
  Result<std::optional<ToolDb>> reading_db();

  // After each call: the statements let go of the file.
  void end_call();

private:
  void drop_connection(bool same_file);

  // A file written in the last two seconds may be written again within the file system's tick
  // and keep its times: such a file is not taken as read.
  bool settled(const FileIdentity &file) const;

  McpPaths paths_;
  WallClock clock_;
  std::optional<FileIdentity> settings_read_;
  bool ai_apps_enabled_ = false;
  std::optional<FileIdentity> notes_db_opened_; // nothing while the file may still be changing
  std::optional<FileIdentity> notes_db_inode_;  // the file the connection reads
  db::Connection connection_;
  PreparedStatements statements_;
};

} // namespace tessaly::mcp
