// SQLite calls behind the wrapper of sqlite.h; every failure becomes an Error carrying the
// connection's message at the moment of the failure.
#include "src/db/sqlite.h"

#include "src/common/files.h"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>

namespace tessaly::db {
namespace {

// Prefers the connection's own state to the code passed in, so call it before anything else runs
// on that connection and replaces its error. The low byte is the primary code: the extended code
// 1032 masks to 8, SQLITE_READONLY, so each variant of a read-only failure gets the same wording.
// Without a handle, the code alone decides.
Error error_of(sqlite3 *handle, int code) {
  // A write that cannot be kept is said in the user's words: the store is fine, the disk or the
  // file's permissions are not, and nothing already stored is lost.
  const int primary = (handle != nullptr ? sqlite3_extended_errcode(handle) : code) & 0xff;
  if (primary == SQLITE_FULL) return Error{std::string(kDiskFullMessage)};
  if (primary == SQLITE_READONLY) {
    // SQLite gives an empty or null name for a database that has no file, such as an in-memory
    // one, hence the fallback wording below.
    const char *file = handle != nullptr ? sqlite3_db_filename(handle, "main") : nullptr;
    const std::string name = file != nullptr && *file != '\0'
                                 ? std::filesystem::path(file).filename().string()
                                 : "the file";
    return Error{std::string(kCannotSavePrefix) + name + " is read-only"};
  }
  if (handle != nullptr) return Error{sqlite3_errmsg(handle)};
  return Error{sqlite3_errstr(code)};
}

std::string_view type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER: return "Integer";
  case SQLITE_FLOAT: return "Real";
  case SQLITE_TEXT: return "Text";
  case SQLITE_BLOB: return "Blob";
  default: return "Null";
  }
}

} // namespace

// Recognises the error by the start of its text, so putting other words in front of the message on
// its way up would hide it from this test.
bool cannot_save(const Error &error) {
  return error.message.starts_with(kCannotSavePrefix);
}

// Compares the whole message; adding any context to it makes this false.
bool is_no_rows(const Error &error) {
  return error.message == kNoRowsMessage;
}

Error invalid_parameter_name(std::string_view message) {
  return Error{fmt::format("Invalid parameter name: {}", message)};
}

// sqlite3_close_v2 puts off the real close while statements are still open, so a Statement may be
// destroyed after its Connection.
void Connection::Closer::operator()(sqlite3 *handle) const {
  sqlite3_close_v2(handle);
}

Result<Connection> Connection::open(const std::string &path, OpenMode mode) {
  int flags = 0;
  switch (mode) {
  case OpenMode::ReadWriteCreate:
    // NOMUTEX means SQLite does no locking of its own around this connection, so two threads must
    // not use it at the same time. Of the three modes, this is the one that asks for "file:" names
    // to be read as URIs.
    flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    break;
  case OpenMode::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
  case OpenMode::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
  }
  // SQLite opens its files with a plain blocking open: a pipe in the place of the database or
  // of its journal would hold the opening thread until someone wrote to it.
  if (path != ":memory:" && !path.starts_with("file:"))
    for (const std::string_view suffix : {"", "-journal", "-wal", "-shm"})
      if (auto regular = check_regular_file(path + std::string(suffix)); !regular)
        return tl::unexpected(Error{std::move(regular.error().message)});
  sqlite3 *raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before the code is checked, because a failed open usually still returns a
  // handle. That handle holds the error message and has to be closed.
  Connection connection;
  connection.handle_.reset(raw);
  if (code != SQLITE_OK) return tl::unexpected(error_of(raw, code));
  // Result codes now carry detail above the low byte, which error_of masks off before comparing.
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

// Runs several statements separated by semicolons and stops at the first that fails; Transaction
// relies on this for its two-part rollback. Rows produced are dropped.
Status Connection::exec(std::string_view sql) {
  const std::string text(sql);
  const int code = sqlite3_exec(handle_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return tl::unexpected(error_of(handle_.get(), code));
  return {};
}

// The length is passed, so the view need not be terminated. Only the first statement in the text
// is compiled; whatever follows it is ignored.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt *raw = nullptr;
  const int code =
      sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(raw);
    return tl::unexpected(error_of(handle_.get(), code));
  }
  // The statement keeps the raw connection handle too, so that its own failures can be turned into
  // messages by error_of.
  return Statement(raw, handle_.get());
}

// Sets how long a call waits for another connection's lock before it fails as busy. Zero or less
// turns waiting off.
Status Connection::set_busy_timeout(int milliseconds) {
  const int code = sqlite3_busy_timeout(handle_.get(), milliseconds);
  if (code != SQLITE_OK) return tl::unexpected(error_of(handle_.get(), code));
  return {};
}

// Belongs to the connection, not to a statement: read it before another insert runs. It is 0 when
// nothing has been inserted.
std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(handle_.get());
}

// Counts rows of the latest INSERT, UPDATE or DELETE. Other statements leave the number as it was,
// so a SELECT in between does not reset it.
std::int64_t Connection::changes() const {
  return sqlite3_changes64(handle_.get());
}

// Autocommit is off from BEGIN or an outermost SAVEPOINT until the transaction ends. SQLite can
// also end one by itself after certain errors, and this then returns false.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(handle_.get()) == 0;
}

Error Connection::last_error() const {
  return Error{sqlite3_errmsg(handle_.get())};
}

void Statement::Finalizer::operator()(sqlite3_stmt *handle) const {
  sqlite3_finalize(handle);
}

// Returns from the enclosing method on both paths, so nothing placed after it would run.
#define DB_BIND(call)                                                                              \
  do {                                                                                             \
    const int code = (call);                                                                       \
    if (code != SQLITE_OK) return tl::unexpected(error_of(owner_, code));                          \
    return {};                                                                                     \
  } while (0)

// Parameters count from 1, unlike result columns, which count from 0. Binding to a statement that
// has been stepped but not reset fails.
Status Statement::bind(int index, std::int64_t value) {
  DB_BIND(sqlite3_bind_int64(handle_.get(), index, value));
}

Status Statement::bind(int index, double value) {
  DB_BIND(sqlite3_bind_double(handle_.get(), index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step. A
// view whose data pointer is null is bound as NULL, not as empty text.
Status Statement::bind(int index, std::string_view value) {
  DB_BIND(sqlite3_bind_text64(handle_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

Status Statement::bind(int index, Null) {
  DB_BIND(sqlite3_bind_null(handle_.get(), index));
}

Status Statement::bind(int index, const Blob &value) {
  DB_BIND(sqlite3_bind_blob64(handle_.get(), index, value.bytes.data(), value.bytes.size(),
                              SQLITE_TRANSIENT));
}

#undef DB_BIND

// True means a row is ready, and its columns can be read until the next step or reset; false means
// the statement has finished.
Result<bool> Statement::step() {
  const int code = sqlite3_step(handle_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return tl::unexpected(error_of(owner_, code));
}

// Steps to the end instead of once, because a statement that returns rows, such as an INSERT with
// RETURNING, is not finished at its first row.
Status Statement::run() {
  for (;;) {
    TRY(row, step());
    if (!row) return {};
  }
}

// The result of sqlite3_reset is ignored, as it only repeats the error of the last step, which
// step has already returned. Reset alone keeps the bound values, so they are cleared as well; a
// parameter not bound again is then NULL and does not carry over the last run's value.
void Statement::reset() {
  sqlite3_reset(handle_.get());
  sqlite3_clear_bindings(handle_.get());
}

int Statement::column_count() const {
  return sqlite3_column_count(handle_.get());
}

bool Statement::is_null(int index) const {
  return sqlite3_column_type(handle_.get(), index) == SQLITE_NULL;
}

Error Statement::column_type_error(int index) const {
  const char *name = sqlite3_column_name(handle_.get(), index);
  return Error{fmt::format("Invalid column type {} at index: {}, name: {}",
                           type_name(sqlite3_column_type(handle_.get(), index)), index,
                           name != nullptr ? name : "")};
}

// Checks the stored type first because SQLite would otherwise convert: the text "12abc" would read
// as 12 and NULL as 0. For a column that may be NULL, ask is_null before calling this.
Result<std::int64_t> Statement::get_int(int index) const {
  if (index < 0 || index >= column_count()) {
    return fail("Invalid column index: {}", index);
  }
  if (sqlite3_column_type(handle_.get(), index) != SQLITE_INTEGER) {
    return tl::unexpected(column_type_error(index));
  }
  return sqlite3_column_int64(handle_.get(), index);
}

Result<double> Statement::get_double(int index) const {
  if (index < 0 || index >= column_count()) {
    return fail("Invalid column index: {}", index);
  }
  const int type = sqlite3_column_type(handle_.get(), index);
  // Integers are accepted too, as a column without REAL affinity can hold a whole number as an
  // integer; a stored 3 reads as 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return tl::unexpected(column_type_error(index));
  }
  return sqlite3_column_double(handle_.get(), index);
}

Result<std::string> Statement::get_text(int index) const {
  if (index < 0 || index >= column_count()) {
    return fail("Invalid column index: {}", index);
  }
  if (sqlite3_column_type(handle_.get(), index) != SQLITE_TEXT) {
    return tl::unexpected(column_type_error(index));
  }
  // The text is fetched before its size, so that the size counts the bytes of the UTF-8 form.
  // Using that size also keeps any zero byte inside the text.
  const auto *text = sqlite3_column_text(handle_.get(), index);
  const int size = sqlite3_column_bytes(handle_.get(), index);
  return std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size));
}

Result<Blob> Statement::get_blob(int index) const {
  if (index < 0 || index >= column_count()) {
    return fail("Invalid column index: {}", index);
  }
  if (sqlite3_column_type(handle_.get(), index) != SQLITE_BLOB) {
    return tl::unexpected(column_type_error(index));
  }
  const void *bytes = sqlite3_column_blob(handle_.get(), index);
  const int size = sqlite3_column_bytes(handle_.get(), index);
  // SQLite returns a null pointer for a blob of length zero. That is a valid empty value here,
  // while a NULL column has already been rejected by the type check.
  if (bytes == nullptr || size <= 0) return Blob{};
  return Blob{std::string(static_cast<const char *>(bytes), static_cast<std::size_t>(size))};
}

// Inside an open transaction this starts a savepoint, since SQLite does not nest BEGIN. Functions
// that each open a Transaction can therefore call one another.
Result<Transaction> Transaction::begin(Connection &connection) {
  static std::atomic<unsigned> next_savepoint{0};
  if (!connection.in_transaction()) {
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
    // through the work.
    TRY_VOID(connection.exec("BEGIN IMMEDIATE"));
    // The empty savepoint name marks the outermost transaction; commit and the destructor choose
    // their SQL by it.
    return Transaction(connection, {});
  }
  // The counter is shared by all connections, giving "tessaly_sp0", "tessaly_sp1" and so on, so
  // nested savepoints do not share a name.
  std::string name = fmt::format("tessaly_sp{}", next_savepoint.fetch_add(1));
  TRY_VOID(connection.exec(fmt::format("SAVEPOINT {}", name)));
  return Transaction(connection, std::move(name));
}

// Marks the source as done. Otherwise its destructor would roll back work that now belongs to the
// new object.
Transaction::Transaction(Transaction &&other) noexcept
    : connection_(other.connection_), savepoint_(std::move(other.savepoint_)), done_(other.done_) {
  other.done_ = true;
}

Transaction::~Transaction() {
  if (done_ || connection_ == nullptr) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to remove
  // it. Errors are dropped because a destructor has no way to return them.
  if (savepoint_.empty()) {
    (void)connection_->exec("ROLLBACK");
  } else {
    (void)connection_->exec(fmt::format("ROLLBACK TO {0}; RELEASE {0}", savepoint_));
  }
}

Status Transaction::commit() {
  // Set before the attempt: when the commit fails, this method rolls back itself and the
  // destructor must not do it a second time.
  done_ = true;
  if (savepoint_.empty()) {
    // A COMMIT that fails as busy leaves the transaction open; the ROLLBACK ends it, so that the
    // next begin does not take it for an outer transaction.
    if (auto committed = connection_->exec("COMMIT"); !committed) {
      (void)connection_->exec("ROLLBACK");
      return committed;
    }
    return {};
  }
  // Releasing a savepoint only merges its changes into the enclosing transaction. They reach the
  // database for good when the outermost one commits, and are lost if that one rolls back.
  if (auto released = connection_->exec(fmt::format("RELEASE {}", savepoint_)); !released) {
    (void)connection_->exec(fmt::format("ROLLBACK TO {0}; RELEASE {0}", savepoint_));
    return released;
  }
  return {};
}

} // namespace tessaly::db
