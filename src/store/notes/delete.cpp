// Deletion of one note's rows, in one transaction, and of its audio files.
#include "src/store/notes/delete.h"

#include "src/store/notes/clock.h"
#include "src/store/todos/events.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace tessaly::store {
namespace {

// Removes a note in two separate steps: its database rows in a transaction, then its audio files,
// which no transaction covers. Within the transaction, open to-dos are found through their note_id
// before that link is cleared, and shares are queued before the note's row goes. File removal
// picks files by name alone and needs nothing from the database.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

Status queue_share_revoke(db::Connection &db, std::optional<std::int64_t> note_id) {
  // Must come before the DELETE below, which removes the share ids read here. OR IGNORE lets an id
  // that is already queued pass.
  TRY_VOID(db.execute("INSERT OR IGNORE INTO share_revokes SELECT share_id FROM note_shares "
                      "WHERE ?1 IS NULL OR note_id = ?1",
                      note_id));
  TRY_VOID(db.execute("DELETE FROM note_shares WHERE ?1 IS NULL OR note_id = ?1", note_id));
  return {};
}

Status delete_note_rows(db::Connection &db, std::int64_t note_id, bool keep_todos) {
  TRY(tx, db::Transaction::begin(db));
  for (std::string_view table :
       {"segments", "bookmarks", "note_outputs", "speakers", "participants", "speaking_spans",
        "speaker_suggestions", "answers", "note_projects"}) {
    TRY_VOID(db.execute(fmt::format("DELETE FROM {} WHERE note_id = ?1", table), note_id));
  }
  if (!keep_todos) {
    // The ids are collected first because each one needs its own event, and the updates change the
    // status this query selects by. To-dos with another status are not marked.
    TRY(open, db.query_column<std::int64_t>(
                  "SELECT id FROM todos WHERE note_id = ?1 AND status = 'open'", note_id));
    const std::int64_t now = now_unix_ms();
    OrderedJson detail = OrderedJson::object();
    detail["note_id"] = note_id;
    for (std::int64_t todo : open) {
      TRY_VOID(db.execute("UPDATE todos SET status = 'deleted' WHERE id = ?1", todo));
      TRY_VOID(todos::log_todo_event(db, todo, "me", "deleted", detail, now));
    }
  }
  // Has to follow the block above, which finds the to-dos by this link.
  TRY_VOID(db.execute("UPDATE todos SET note_id = NULL WHERE note_id = ?1", note_id));
  TRY_VOID(db.execute("UPDATE todo_suggestions SET source_note_id = NULL WHERE source_note_id = ?1",
                      note_id));
  TRY_VOID(queue_share_revoke(db, note_id));
  TRY_VOID(db.execute("DELETE FROM notes WHERE id = ?1", note_id));
  return tx.commit();
}

bool is_note_audio_file(std::string_view file_name, std::int64_t note_id) {
  const std::string id = std::to_string(note_id);
  if (file_name == id + ".opus") return true;
  const std::string prefix = id + "-";
  // The dash keeps ids apart: for note 7, "7-a.pcm" matches but "70-a.pcm" does not. "7.pcm" is
  // not matched either.
  if (file_name.substr(0, prefix.size()) != prefix) return false;
  return ends_with(file_name, ".opus") || ends_with(file_name, ".pcm");
}

Result<void, std::string> remove_note_audio(const std::filesystem::path &audio_dir,
                                            std::int64_t note_id) {
  std::error_code error;
  std::filesystem::directory_iterator entries(audio_dir, error);
  if (error) return {};
  std::optional<std::string> first_error;
  for (const auto &entry : entries) {
    if (!is_note_audio_file(entry.path().filename().string(), note_id)) continue;
    std::error_code removed;
    std::filesystem::remove(entry.path(), removed);
    // Only the first failure is kept for the caller. A file that has already vanished sets no
    // error.
    if (removed && !first_error) first_error = removed.message();
  }
  if (first_error) return tl::unexpected(*first_error);
  return {};
}

} // namespace tessaly::store
