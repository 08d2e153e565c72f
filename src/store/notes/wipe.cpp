// The wipe: one transaction for the rows, then compaction of the file.
#include "src/store/notes/wipe.h"

#include "src/store/notes/delete.h"
#include "src/store/notes/schema.h"
#include "src/store/notes/transcript_index.h"

namespace tessaly::store {

Status wipe_notes_db(db::Connection &db) {
  {
    TRY(tx, db::Transaction::begin(db));
    TRY_VOID(queue_share_revoke(db, std::nullopt));
    TRY_VOID(db.exec("DELETE FROM segments; DELETE FROM bookmarks; DELETE FROM note_outputs; "
                     "DELETE FROM speakers; DELETE FROM participants; DELETE FROM speaking_spans; "
                     "DELETE FROM speaker_suggestions; DELETE FROM answers; DELETE FROM todos; "
                     "DELETE FROM todo_events; DELETE FROM todo_suggestions; "
                     "DELETE FROM note_projects; DELETE FROM project_documents; "
                     "DELETE FROM projects; DELETE FROM notes;"));
    // The transcript index is emptied in one go, whatever its lines' deletes left of it.
    TRY_VOID(clear_transcript_index(db));
    TRY_VOID(tx.commit());
  }
  return compact_database(db);
}

} // namespace tessaly::store
