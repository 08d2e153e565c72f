// The start-up swap of the notes store.
#include "src/store/notes/notes_store.h"

#include "src/common/log.h"
#include "src/store/notes/schema.h"

namespace tessaly::store {
namespace {

// Opens the notes database, in memory or from a file, and for a file repairs half-done notes on
// the new connection before that connection replaces the store's current one.
constexpr Logger logger{"brevant_desktop::notes_store"};

} // namespace

Result<db::Connection> open_in_memory_notes_db() {
  return open_notes_db(":memory:");
}

Result<std::vector<NoteId>> open_notes_file(NotesStore &store, const std::string &path,
                                            const std::filesystem::path &audio_dir) {
  auto locked = store.lock();
  TRY(connection, open_notes_db(path));
  std::vector<NoteId> unfinished;
  if (auto released = release_stuck_notes(connection)) {
    unfinished = std::move(*released);
  } else {
    logger.warn("notes: could not release notes left processing: {}", released.error().message);
  }
  // Ids already collected in `unfinished` survive a failure here, and this step runs even when the
  // release above failed, so the caller gets whatever either repair produced.
  if (auto closed = close_open_recordings(connection, {}, audio_dir)) {
    unfinished.insert(unfinished.end(), closed->begin(), closed->end());
  } else {
    logger.warn("notes: could not close notes left recording: {}", closed.error().message);
  }
  locked.db() = std::move(connection);
  return unfinished;
}

} // namespace tessaly::store
