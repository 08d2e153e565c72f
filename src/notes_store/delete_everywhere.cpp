// One note deleted from every place that holds it; locks are taken one at a time.
#include "src/notes_store/delete_everywhere.h"

#include "src/common/log.h"
#include "src/notes_store/delete.h"

#include <fmt/format.h>

#include <system_error>

namespace tessaly::notes_store {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

// The length test must come first: without it the unsigned subtraction would wrap for a name
// shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

// For note 12 this accepts "12.opus", "12-a.opus" and "12-a.pcm", but not "12.pcm". The dash in
// the prefix keeps out the files of note 123.
bool is_note_audio_file(std::string_view file_name, std::int64_t note_id) {
  const std::string id = std::to_string(note_id);
  if (file_name == id + ".opus") return true;
  const std::string prefix = id + "-";
  if (file_name.substr(0, prefix.size()) != prefix) return false;
  return ends_with(file_name, ".opus") || ends_with(file_name, ".pcm");
}

// Tries every matching file even after one cannot be removed, and reports the first failure at the
// end.
Result<void, std::string> remove_note_audio(const std::filesystem::path &audio_dir,
                                            std::int64_t note_id) {
  std::error_code error;
  std::filesystem::directory_iterator entries(audio_dir, error);
  // A folder that cannot be opened, such as one not created yet, counts as having no audio and is
  // not an error.
  if (error) return {};
  std::optional<std::string> first_error;
  for (const auto &entry : entries) {
    if (!is_note_audio_file(entry.path().filename().string(), note_id)) continue;
    std::error_code removed;
    std::filesystem::remove(entry.path(), removed);
    if (removed && !first_error) first_error = removed.message();
  }
  if (first_error) return tl::unexpected(*first_error);
  return {};
}

// Works on a connection the caller already has and covers rows and audio only. The rows go first,
// so when they cannot be deleted the audio is left alone.
Result<void, std::string> delete_note_with_audio(db::Connection &db,
                                                 const std::filesystem::path &audio_dir,
                                                 std::int64_t note_id, bool keep_todos) {
  if (auto rows = delete_note_rows(db, note_id, keep_todos); !rows)
    return tl::unexpected(rows.error().message);
  return remove_note_audio(audio_dir, note_id);
}

// Only a failure to delete the rows stops the work. Later failures are logged, the remaining steps
// still run and the first error is returned, so an error here can also mean that the note is gone
// but some audio or passages remain.
Result<void, std::string> delete_note_everywhere(DeleteNoteServices &services, std::int64_t note_id,
                                                 bool keep_todos) {
  std::optional<std::string> first_error;
  {
    // The enclosing block releases the store's mutex before the sweep is started and the knowledge
    // base is called. The mutex is not recursive, so code that locks the store again must stay
    // outside the block.
    auto locked = services.notes.lock();
    // Without its rows deleted the note still exists: its audio and passages stay.
    if (auto rows = delete_note_rows(locked.db(), note_id, keep_todos); !rows)
      return tl::unexpected(rows.error().message);
    if (auto audio = remove_note_audio(services.audio_dir, note_id); !audio) {
      logger.warn("notes: could not remove the audio of note {}: {}", note_id, audio.error());
      first_error = audio.error();
    }
  }
  // Follows the row deletion because that is what queues the share for revoking; it runs even when
  // audio could not be removed.
  if (services.revoker) spawn_share_revoke_sweep(services.notes, services.revoker);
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
  // A caller that does not say keeps the to-dos.
  return delete_note_everywhere(services, note_id, keep_todos.value_or(true));
}

} // namespace tessaly::notes_store
