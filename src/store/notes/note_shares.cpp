// The statements of `note_shares` and the orphan entry of `share_revokes`.
#include "src/store/notes/note_shares.h"

namespace tessaly::store {

// Keeps the link between a note and its share through single SQL statements. A note without a row
// loads as an empty optional rather than an error, while a failed query passes its own error up.
Result<std::optional<NoteShare>> load_note_share(db::Connection &db, std::int64_t note_id) {
  TRY(statement, db.query("SELECT share_id, url FROM note_shares WHERE note_id = ?1", note_id));
  TRY(row, statement.step());
  if (!row) return std::optional<NoteShare>{};
  TRY(share_id, statement.get<std::string>(0));
  TRY(url, statement.get<std::string>(1));
  return std::optional<NoteShare>(NoteShare{std::move(share_id), std::move(url)});
}

Status save_note_share(db::Connection &db, std::int64_t note_id, const NoteShare &share) {
  // The existence test and the write are one statement, so the note cannot vanish between them; a
  // missing note selects no row and leaves `saved` at 0.
  TRY(saved, db.execute("INSERT OR REPLACE INTO note_shares (note_id, share_id, url) "
                        "SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM notes WHERE id = ?1)",
                        note_id, share.share_id, share.url));
  if (saved == 0) return fail("That meeting no longer exists.");
  return {};
}

Status forget_note_share(db::Connection &db, std::int64_t note_id, const std::string &share_id) {
  // Matching no row still counts as success.
  TRY_VOID(db.execute("DELETE FROM note_shares WHERE note_id = ?1 AND share_id = ?2", note_id,
                      share_id));
  return {};
}

Status queue_orphan_share(db::Connection &db, const std::string &share_id) {
  // OR IGNORE lets an id that is already queued pass without an error.
  TRY_VOID(db.execute("INSERT OR IGNORE INTO share_revokes (share_id) VALUES (?1)", share_id));
  return {};
}

} // namespace tessaly::store
