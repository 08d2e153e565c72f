// The "delete_note" command: a note's rows, its recorded audio, its passages in the knowledge
// base and (through the share-revoke sweep) its share. Once the rows are gone every other step
// runs even when an earlier one failed, so one stuck file does not leave passages or a live
// share behind; the first error is returned. When the rows cannot be deleted nothing else is
// touched: the note is still there and the user can try again.
#pragma once

#include "src/store/notes/delete.h"
#include "src/store/notes/notes_store.h"
#include "src/store/search/knowledge.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::store {

// Deletes the rows (`delete_note_rows`), then every audio file of the note. A folder that
// cannot be listed is not an error; a file that cannot be removed is, after the others went.
Result<void, std::string> delete_note_with_audio(db::Connection &db,
                                                 const std::filesystem::path &audio_dir,
                                                 std::int64_t note_id, bool keep_todos);

// The refusal for a note whose recording is still live (or still being handed on after Stop):
// its rows are in use, and deleting them would leave the recording writing into nothing.
inline constexpr std::string_view kNoteStillRecording =
    "This note is still recording. Try again once it has stopped.";

struct DeleteNoteServices {
  NotesStore &notes;
  std::filesystem::path audio_dir;
  search::KnowledgeBase *knowledge; // none until the knowledge base is registered: no passages
  // Starts the share-revoke sweep once the note's share is queued; returns at once. None: the
  // sweep is left to the next start.
  std::function<void()> sweep_shares;
  // Whether the note is being recorded now; asked under the store's lock, the lock under which a
  // recording start makes its note live, so a start and a deletion never cross. None: nothing
  // records.
  std::function<bool(std::int64_t note_id)> is_recording{};
};

// Refuses a note being recorded with kNoteStillRecording; nothing is touched then.
Result<void, std::string> delete_note_everywhere(DeleteNoteServices &services, std::int64_t note_id,
                                                 bool keep_todos);

// "delete_note": `keepTodos` absent or null keeps the to-dos.
Result<void, std::string> delete_note_command(DeleteNoteServices &services, std::int64_t note_id,
                                              std::optional<bool> keep_todos);

} // namespace tessaly::store
