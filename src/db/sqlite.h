// A thin RAII layer over SQLite shared by every local store ("notes.db", "history.db", the
// knowledge database): a connection, prepared statements with numbered parameters ("?1"),
// typed column access, transactions (nested ones become savepoints) and errors as values.
// Error texts are the ones the commands show: SQLite's own message for a failed statement,
// "Query returned no rows" when a single row was asked for and none came, and "Invalid column
// type {Type} at index: {i}, name: {name}" when a column holds another storage class than the
// reader asked for; a write refused for a full disk or a read-only file says so in words. A
// connection is used by one thread at a time (the store's lock).
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tessaly::db {

inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// A change that could not be written, in the words the user is shown: "{prefix}the disk is
// full" or "{prefix}{file name} is read-only".
inline constexpr std::string_view kCannotSavePrefix = "Tessaly can't save changes: ";
inline constexpr std::string_view kDiskFullMessage = "Tessaly can't save changes: the disk is full";
bool cannot_save(const Error &error);

// True for the error of a single-row query that found no row.
bool is_no_rows(const Error &error);

// The error that the to-do and suggestion stores use for their own messages.
Error invalid_parameter_name(std::string_view message);

enum class OpenMode {
  ReadWriteCreate, // create when missing, URI names, no per-connection mutex
  ReadWrite,       // the file must exist; default threading mode
  ReadOnly,
};

class Statement;

class Connection {
public:
  Connection() = default;
  static Result<Connection> open(const std::string &path, OpenMode mode);

  Connection(Connection &&) noexcept = default;
  Connection &operator=(Connection &&) noexcept = default;

  bool is_open() const { return handle_ != nullptr; }
  sqlite3 *handle() const { return handle_.get(); }

  // Runs a batch of statements separated by ";" (no parameters, rows discarded).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  Status set_busy_timeout(int milliseconds);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;

  // A prepared statement with the arguments bound as ?1, ?2, ..., ready to step.
  template <class... Args> Result<Statement> query(std::string_view sql, const Args &...args);

  // Binds the arguments as ?1, ?2, ... and runs the statement to its end; returns the number of
  // rows changed.
  template <class... Args> Result<std::int64_t> execute(std::string_view sql, const Args &...args);

  // First row's column 0; "Query returned no rows" when there is none.
  template <class T, class... Args>
  Result<T> query_value(std::string_view sql, const Args &...args);

  // First row's column 0, or nothing when there is no row.
  template <class T, class... Args>
  Result<std::optional<T>> query_optional(std::string_view sql, const Args &...args);

  // Column 0 of every row.
  template <class T, class... Args>
  Result<std::vector<T>> query_column(std::string_view sql, const Args &...args);

  // Every row read by `read_row(const Statement&) -> Result<T>`; the first failure (of a step
  // or of a row) is returned instead of the list.
  template <class T, class F, class... Args>
  Result<std::vector<T>> collect(std::string_view sql, F &&read_row, const Args &...args);

  Error last_error() const;

private:
  struct Closer {
    void operator()(sqlite3 *handle) const;
  };
  std::unique_ptr<sqlite3, Closer> handle_;
};

// A value that may be bound to a parameter: integers, floats, text, null, or optional of these.
struct Null {};
// Raw bytes, bound and read as a BLOB (never as text).
struct Blob {
  std::string bytes;
  bool operator==(const Blob &) const = default;
};

class Statement {
public:
  Statement() = default;
  Statement(Statement &&) noexcept = default;
  Statement &operator=(Statement &&) noexcept = default;

  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, float value) { return bind(index, static_cast<double>(value)); }
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char *value) { return bind(index, std::string_view(value)); }
  Status bind(int index, Null);
  Status bind(int index, const Blob &value);
  template <class T> Status bind(int index, const std::optional<T> &value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }

  template <class... Args> Status bind_all(const Args &...args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Advances to the next row: true with a row, false at the end.
  Result<bool> step();
  // Runs to the end, discarding rows.
  Status run();
  // Calls `on_row(*this)` for every row; the first error (of a step or of `on_row`, which
  // returns a Status) ends the walk.
  template <class F> Status for_each(F &&on_row) {
    for (;;) {
      TRY(row, step());
      if (!row) return {};
      if (auto done = on_row(*this); !done) return done;
    }
  }
  void reset();

  int column_count() const;
  bool is_null(int index) const;

  // Typed access: int64, double, bool (integer non-zero), std::string, Blob, and std::optional
  // of them (NULL gives nothing). A storage class the type does not take is an error.
  template <class T> Result<T> get(int index) const;

  sqlite3_stmt *handle() const { return handle_.get(); }

private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt *handle) const;
  };
  Statement(sqlite3_stmt *handle, sqlite3 *owner) : handle_(handle), owner_(owner) {}

  Result<std::int64_t> get_int(int index) const;
  Result<double> get_double(int index) const;
  Result<std::string> get_text(int index) const;
  Result<Blob> get_blob(int index) const;
  Error column_type_error(int index) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> handle_;
  sqlite3 *owner_ = nullptr;
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class T> Result<T> Statement::get(int index) const {
  if constexpr (is_optional<T>::value) {
    if (is_null(index)) return T{};
    TRY(value, get<typename T::value_type>(index));
    return T{std::move(value)};
  } else if constexpr (std::is_same_v<T, bool>) {
    TRY(value, get_int(index));
    return value != 0;
  } else if constexpr (std::is_integral_v<T>) {
    TRY(value, get_int(index));
    return static_cast<T>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    TRY(value, get_double(index));
    return static_cast<T>(value);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return get_blob(index);
  } else {
    static_assert(std::is_same_v<T, std::string>, "unsupported column type");
    return get_text(index);
  }
}

// A transaction that takes the write lock as it begins (IMMEDIATE); inside another one it
// becomes a savepoint, so operations that run in one transaction of their own also compose
// inside a caller's. Rolled back unless committed. Every store transaction writes, and another
// process (the tool server, or the desktop application seen from it) may hold the file's write
// lock: a deferred transaction that read first would fail at its first write with "database is
// locked" at once, since SQLite cannot wait there, while taking the lock at the start waits out
// the busy time-out like any other statement.
class Transaction {
public:
  static Result<Transaction> begin(Connection &connection);
  Transaction(Transaction &&other) noexcept;
  Transaction &operator=(Transaction &&) = delete;
  ~Transaction();

  Status commit();

private:
  Transaction(Connection &connection, std::string savepoint)
      : connection_(&connection), savepoint_(std::move(savepoint)) {}
  Connection *connection_ = nullptr;
  std::string savepoint_; // empty for a top-level transaction
  bool done_ = false;
};

template <class... Args>
Result<Statement> Connection::query(std::string_view sql, const Args &...args) {
  auto statement = prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  TRY_VOID(statement->bind_all(args...));
  return statement;
}

template <class... Args>
Result<std::int64_t> Connection::execute(std::string_view sql, const Args &...args) {
  TRY(statement, query(sql, args...));
  TRY_VOID(statement.run());
  return changes();
}

template <class T, class... Args>
Result<std::optional<T>> Connection::query_optional(std::string_view sql, const Args &...args) {
  TRY(statement, query(sql, args...));
  TRY(row, statement.step());
  if (!row) return std::optional<T>{};
  TRY(value, statement.template get<T>(0));
  return std::optional<T>{std::move(value)};
}

template <class T, class... Args>
Result<T> Connection::query_value(std::string_view sql, const Args &...args) {
  TRY(value, query_optional<T>(sql, args...));
  if (!value) return fail(std::string(kNoRowsMessage));
  return std::move(*value);
}

template <class T, class F, class... Args>
Result<std::vector<T>> Connection::collect(std::string_view sql, F &&read_row,
                                           const Args &...args) {
  TRY(statement, query(sql, args...));
  std::vector<T> values;
  TRY_VOID(statement.for_each([&](const Statement &row) -> Status {
    TRY(value, read_row(row));
    values.push_back(std::move(value));
    return {};
  }));
  return values;
}

template <class T, class... Args>
Result<std::vector<T>> Connection::query_column(std::string_view sql, const Args &...args) {
  return collect<T>(
      sql, [](const Statement &row) { return row.template get<T>(0); }, args...);
}

// One connection behind a mutex, the shape of every store the application keeps ("notes.db",
// "history.db", the knowledge database): a caller takes `lock()` and holds it for its whole
// store call; the store operations never lock on their own. Start-up swaps the real file in
// through `lock().db() = ...`.
class LockedDatabase {
public:
  explicit LockedDatabase(Connection connection) : connection_(std::move(connection)) {}

  class Locked {
  public:
    Connection &db() { return *connection_; }
    Connection *operator->() { return connection_; }

  private:
    friend class LockedDatabase;
    Locked(std::mutex &mutex, Connection &connection) : guard_(mutex), connection_(&connection) {}
    std::unique_lock<std::mutex> guard_;
    Connection *connection_;
  };

  Locked lock() { return Locked(mutex_, connection_); }

private:
  std::mutex mutex_;
  Connection connection_;
};

} // namespace tessaly::db
