// `NotesStore`: the one "notes.db" connection of the desktop application behind a mutex. A
// caller takes `lock()` and holds it for a whole store call; the store operations never lock on
// their own. Start-up registers a store over ":memory:" (the full schema from the first moment)
// and then `open_notes_file` swaps the real file in, under the lock, after migrating it and
// repairing the notes an earlier run left half done.
#pragma once

#include "src/notes_store/notes.h"
#include "src/notes_store/sqlite.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessaly::notes_store {

class NotesStore {
public:
  explicit NotesStore(db::Connection connection) : connection_(std::move(connection)) {}

  class Locked {
  public:
    db::Connection &db() { return *connection_; }
    db::Connection *operator->() { return connection_; }

  private:
    friend class NotesStore;
    Locked(std::mutex &mutex, db::Connection &connection)
        : guard_(mutex), connection_(&connection) {}
    std::unique_lock<std::mutex> guard_;
    db::Connection *connection_;
  };

  Locked lock() { return Locked(mutex_, connection_); }

private:
  friend Result<std::vector<NoteId>> open_notes_file(NotesStore &, const std::string &);
  std::mutex mutex_;
  db::Connection connection_;
};

// The store over an in-memory database with the full schema.
Result<db::Connection> open_in_memory_notes_db();

// Opens and migrates `path` under the store's lock, runs `release_stuck_notes` and then
// `close_open_recordings` on it (a failure of either is logged and does not stop the swap) and
// puts it in place of the current connection. Returns the ids of the notes to finish again
// (those released first, then those closed). When the file cannot be opened the error is
// returned and the current connection stays.
Result<std::vector<NoteId>> open_notes_file(NotesStore &store, const std::string &path);

} // namespace tessaly::notes_store
