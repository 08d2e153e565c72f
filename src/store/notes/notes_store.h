// `NotesStore`: the one "notes.db" connection of the desktop application behind a mutex. A
// caller takes `lock()` and holds it for a whole store call; the store operations never lock on
// their own. Start-up registers a store over ":memory:" (the full schema from the first moment)
// and then `open_notes_file` swaps the real file in, under the lock, after migrating it and
// repairing the notes an earlier run left half done.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/notes.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::store {

// Its own type, so the application's state registry tells it from the other stores.
class NotesStore : public db::LockedDatabase {
public:
  using LockedDatabase::LockedDatabase;
};

// The store over an in-memory database with the full schema.
Result<db::Connection> open_in_memory_notes_db();

// Opens and migrates `path` under the store's lock, runs `release_stuck_notes` and then
// `close_open_recordings` on it (a failure of either is logged and does not stop the swap) and
// puts it in place of the current connection. Returns the ids of the notes to finish again
// (those released first, then those closed). When the file cannot be opened the error is
// returned and the current connection stays. `audio_dir` is the recorded-audio folder, where
// the files of a note deleted by the closing go too (empty: no such folder).
Result<std::vector<NoteId>> open_notes_file(NotesStore &store, const std::string &path,
                                            const std::filesystem::path &audio_dir = {});

} // namespace tessaly::store
