// One note deleted from every place that holds it; locks are taken one at a time.
#include "src/store/notes/delete_everywhere.h"

#include "src/common/log.h"
#include "src/store/notes/delete.h"

namespace tessaly::store {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

} // namespace

Result<void, std::string> delete_note_with_audio(db::Connection &db,
                                                 const std::filesystem::path &audio_dir,
                                                 std::int64_t note_id, bool keep_todos) {
  if (auto rows = delete_note_rows(db, note_id, keep_todos); !rows)
    return tl::unexpected(rows.error().message);
  return remove_note_audio(audio_dir, note_id);
}

Result<void, std::string> delete_note_everywhere(DeleteNoteServices &services, std::int64_t note_id,
                                                 bool keep_todos) {
  std::optional<std::string> first_error;
  {
    auto locked = services.notes.lock();
    if (services.is_recording && services.is_recording(note_id))
      return tl::unexpected(std::string(kNoteStillRecording));
    // Without its rows deleted the note still exists: its audio and passages stay.
    if (auto rows = delete_note_rows(locked.db(), note_id, keep_todos); !rows)
      return tl::unexpected(rows.error().message);
    if (auto audio = remove_note_audio(services.audio_dir, note_id); !audio) {
      logger.warn("notes: could not remove the audio of note {}: {}", note_id, audio.error());
      first_error = audio.error();
    }
  }
  if (services.sweep_shares) services.sweep_shares();
  // Without a knowledge base the note has no passages anywhere.
  auto passages = services.knowledge ? services.knowledge->delete_note_passages(note_id) : Status{};
  if (!passages) {
    logger.warn("notes: could not remove the passages of note {}: {}", note_id,
                passages.error().message);
    if (!first_error) first_error = passages.error().message;
  }
  if (first_error) return tl::unexpected(*first_error);
  return {};
}

Result<void, std::string> delete_note_command(DeleteNoteServices &services, std::int64_t note_id,
                                              std::optional<bool> keep_todos) {
  return delete_note_everywhere(services, note_id, keep_todos.value_or(true));
}

} // namespace tessaly::store
