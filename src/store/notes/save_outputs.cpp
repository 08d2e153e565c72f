// The two writers of `note_outputs` with the to-do sync in their transaction.
#include "src/store/notes/save_outputs.h"

#include "src/store/notes/clock.h"
#include "src/store/todos/sync.h"

namespace tessaly::store {

// Stores a note's outputs, the lists among them as JSON text, and hands the action items to the
// to-do sync inside the same transaction. The first function also updates the `notes` row and
// inserts or replaces the outputs row; the second only rewrites an outputs row that is already
// there. A failing step returns before the commit, so the writes made ahead of it are not kept.
Status save_note_output(db::Connection &db, std::int64_t note_id, const NoteOutput &output,
                        std::string_view model, std::int64_t generated_at) {
  TRY(tx, db::Transaction::begin(db));
  // A NULL type matches no WHEN, so it takes the new type like any type other than 'memo'.
  TRY(changed,
      db.execute("UPDATE notes SET title = CASE title_by_user WHEN 1 THEN title ELSE ?2 END, "
                 "type = CASE type WHEN 'memo' THEN type ELSE ?3 END, "
                 "status = 'ready', cleanup_blocked = NULL WHERE id = ?1",
                 note_id, output.title, output.type));
  if (changed == 0) return fail(std::string(db::kNoRowsMessage));
  // REPLACE deletes the old row and inserts a new one, so a column left out of this list would
  // fall back to its default on a second run.
  TRY_VOID(db.execute("INSERT OR REPLACE INTO note_outputs (note_id, summary, decisions, "
                      "action_items, open_questions, highlights, model, generated_at, overview, "
                      "sections) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                      note_id, strings_to_json(output.summary), strings_to_json(output.decisions),
                      action_items_to_json(output.action_items),
                      strings_to_json(output.open_questions), highlights_to_json(output.highlights),
                      model, generated_at, output.overview, sections_to_json(output.sections)));
  TRY_VOID(todos::sync_note_todos(db, note_id, output.action_items, generated_at));
  return tx.commit();
}

Status update_note_output(db::Connection &db, std::int64_t note_id, const NoteOutput &output) {
  TRY(tx, db::Transaction::begin(db));
  // `model` and `generated_at` are not in the SET list and keep their stored values.
  TRY(changed,
      db.execute("UPDATE note_outputs SET summary = ?2, decisions = ?3, action_items = ?4, "
                 "open_questions = ?5, highlights = ?6, overview = ?7, sections = ?8 "
                 "WHERE note_id = ?1",
                 note_id, strings_to_json(output.summary), strings_to_json(output.decisions),
                 action_items_to_json(output.action_items), strings_to_json(output.open_questions),
                 highlights_to_json(output.highlights), output.overview,
                 sections_to_json(output.sections)));
  // Without stored outputs there is nothing the to-dos could follow: syncing against the given
  // items would remove every unedited meeting to-do of the note.
  if (changed == 0) return tx.commit();
  TRY_VOID(todos::sync_note_todos(db, note_id, output.action_items, now_unix_ms()));
  return tx.commit();
}

} // namespace tessaly::store
