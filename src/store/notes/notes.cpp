// Note and segment rows, and the start-up recovery.
#include "src/store/notes/notes.h"

#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/delete.h"
#include "src/store/notes/outputs.h"

#include <algorithm>
#include <unordered_set>

namespace tessaly::store {
namespace {

// Moves notes and their transcript lines through their states with SQL updates, where the WHERE
// clauses often carry the rule: a step that does not fit the note's current status changes no row,
// and the row count tells the caller so. Work that spans several statements runs in a transaction
// and takes effect only at its commit. After an interrupted run, release_stuck_notes settles notes
// left in conversion or processing, and close_open_recordings settles those still marked as
// recording, reusing the ordinary update functions inside its own transaction.
constexpr Logger logger{"brevant_desktop::notes"};

} // namespace

Result<NoteId> insert_note(db::Connection &db, std::string_view title, std::int64_t started_at) {
  TRY_VOID(db.execute("INSERT INTO notes (title, started_at) VALUES (?1, ?2)", title, started_at));
  return db.last_insert_rowid();
}

Result<NoteId> insert_prepared_note(db::Connection &db, std::string_view title,
                                    std::int64_t started_at,
                                    std::optional<std::int64_t> planned_at) {
  // Setting title_by_user from the start matters later: if the recording of this note is cut off
  // before any line is stored, close_open_recordings sends it back to prepared instead of deleting
  // it.
  TRY_VOID(db.execute("INSERT INTO notes (title, started_at, status, title_by_user, planned_at) "
                      "VALUES (?1, ?2, 'prepared', 1, ?3)",
                      title, started_at, planned_at));
  return db.last_insert_rowid();
}

Result<bool> start_prepared_note(db::Connection &db, NoteId id, std::int64_t started_at) {
  // The status test sits in the UPDATE itself, so checking and changing are one step, and an
  // unknown id also gives false. NULLIF clears the type only when it is 'memo', which would
  // otherwise stop return_note_to_prepared from accepting the note; other types stay.
  TRY(changed, db.execute("UPDATE notes SET status = 'recording', started_at = ?2, "
                          "type = NULLIF(type, 'memo') WHERE id = ?1 AND status = 'prepared'",
                          id, started_at));
  return changed == 1;
}

Status update_note_status(db::Connection &db, NoteId id, std::string_view status) {
  TRY_VOID(db.execute("UPDATE notes SET status = ?2 WHERE id = ?1", id, status));
  return {};
}

Status mark_note_ended(db::Connection &db, NoteId id, std::int64_t ended_at,
                       std::int64_t duration_ms) {
  // Both operands are integers, so SQLite drops the fraction: 61999 ms is stored as 61 s. The
  // earlier status is not checked here, so callers must choose the note themselves.
  TRY_VOID(db.execute("UPDATE notes SET ended_at = ?2, duration_s = ?3 / 1000, status = 'ready' "
                      "WHERE id = ?1",
                      id, ended_at, duration_ms));
  return {};
}

Result<bool> return_note_to_prepared(db::Connection &db, NoteId id) {
  TRY(tx, db::Transaction::begin(db));
  // COALESCE is needed because a NULL type compared with 'memo' yields NULL, which would shut out
  // notes that have no type.
  TRY(changed, db.execute("UPDATE notes SET status = 'prepared', ended_at = NULL, duration_s = 0 "
                          "WHERE id = ?1 AND status NOT IN ('prepared', 'recording', 'processing') "
                          "AND COALESCE(type, '') != 'memo' "
                          "AND NOT EXISTS (SELECT 1 FROM segments WHERE note_id = ?1)",
                          id));
  // The related rows go only when the note really changed; a refused note keeps its participants
  // and speaking spans. The shared transaction keeps the status and these deletions together.
  if (changed == 1) {
    TRY_VOID(db.execute("DELETE FROM participants WHERE note_id = ?1", id));
    TRY_VOID(db.execute("DELETE FROM speaking_spans WHERE note_id = ?1", id));
  }
  TRY_VOID(tx.commit());
  return changed == 1;
}

Status update_note_engine(db::Connection &db, NoteId id, std::string_view engine) {
  TRY_VOID(db.execute("UPDATE notes SET engine = ?2 WHERE id = ?1", id, engine));
  return {};
}

Status update_note_type(db::Connection &db, NoteId id, std::string_view type) {
  TRY_VOID(db.execute("UPDATE notes SET type = ?2 WHERE id = ?1", id, type));
  return {};
}

Status update_note_title(db::Connection &db, NoteId id, std::string_view title) {
  // SQL's TRIM removes only spaces; a title of tabs or no-break spaces is blank as well.
  const std::string_view trimmed = text::trim(title);
  // Returning before the UPDATE also leaves title_by_user alone, so a blank entry does not mark
  // the note as named by the user.
  if (trimmed.empty()) return {};
  TRY_VOID(db.execute("UPDATE notes SET title = ?2, title_by_user = 1 WHERE id = ?1", id, trimmed));
  return {};
}

Status update_note_thoughts(db::Connection &db, NoteId id, std::string_view thoughts) {
  // A text of spaces alone becomes NULL. This TRIM leaves tabs and line breaks in place, so
  // close_open_recordings strips those itself when it asks whether thoughts were written.
  TRY_VOID(
      db.execute("UPDATE notes SET thoughts = NULLIF(TRIM(?2), '') WHERE id = ?1", id, thoughts));
  return {};
}

Status update_note_planned_at(db::Connection &db, NoteId id,
                              std::optional<std::int64_t> planned_at) {
  TRY_VOID(db.execute("UPDATE notes SET planned_at = ?2 WHERE id = ?1", id, planned_at));
  return {};
}

Status update_note_cleanup_mode(db::Connection &db, NoteId id, std::string_view mode) {
  TRY_VOID(db.execute("UPDATE notes SET cleanup_mode = ?2 WHERE id = ?1", id, mode));
  return {};
}

Status update_note_cleanup_blocked(db::Connection &db, NoteId id,
                                   std::optional<std::string_view> blocked) {
  TRY_VOID(db.execute("UPDATE notes SET cleanup_blocked = ?2 WHERE id = ?1", id, blocked));
  return {};
}

Status add_note_guard_dropped(db::Connection &db, NoteId id, std::int64_t count) {
  // The addition happens inside SQL, so the count builds up without being read first.
  TRY_VOID(
      db.execute("UPDATE notes SET guard_dropped = guard_dropped + ?2 WHERE id = ?1", id, count));
  return {};
}

Result<std::int64_t> load_note_guard_dropped(db::Connection &db, NoteId id) {
  return db.query_value<std::int64_t>("SELECT guard_dropped FROM notes WHERE id = ?1", id);
}

Result<std::vector<NoteId>> load_queued_note_ids(db::Connection &db) {
  // IS NOT treats NULL as an ordinary value, so notes with no block are included; with != the
  // comparison would give NULL and drop them. The id settles the order of notes with equal start
  // times.
  return db.query_column<NoteId>("SELECT id FROM notes WHERE status = 'queued' AND "
                                 "cleanup_blocked IS NOT ?1 ORDER BY started_at, id",
                                 "converting");
}

Result<std::vector<std::int64_t>> load_note_answer_docs(db::Connection &db, NoteId id) {
  TRY(stored, db.query_optional<std::optional<std::string>>(
                  "SELECT answer_docs FROM notes WHERE id = ?1", id));
  std::vector<std::int64_t> ids;
  // The outer optional is empty when the note is missing, the inner one when its column is NULL;
  // both mean no ids.
  if (!stored || !*stored) return ids;
  const auto parsed = parse_json(**stored);
  if (!parsed || !parsed->is_array()) return ids;
  for (const auto &value : *parsed) {
    if (value.is_number_integer()) {
      // A value above INT64_MAX would turn negative in the signed conversion: 9223372036854775808
      // would become -9223372036854775808. The entire list is given up instead.
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::vector<std::int64_t>{};
      }
      ids.push_back(value.get<std::int64_t>());
    } else {
      // One entry that is not an integer discards the ids already gathered too, so [3, "x"] gives
      // an empty list, not [3].
      return std::vector<std::int64_t>{};
    }
  }
  return ids;
}

Status update_note_answer_docs(db::Connection &db, NoteId id,
                               const std::vector<std::int64_t> &doc_ids) {
  OrderedJson list = OrderedJson::array();
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t doc : doc_ids) {
    // insert().second is true only at the first sight of an id, so 5, 2, 5 is stored as [5,2].
    if (seen.insert(doc).second) list.push_back(doc);
  }
  TRY_VOID(db.execute("UPDATE notes SET answer_docs = ?2 WHERE id = ?1", id, compact_json(list)));
  return {};
}

Result<std::int64_t> insert_segment(db::Connection &db, NoteId note_id, std::string_view stream,
                                    std::int64_t start_ms, std::int64_t end_ms,
                                    std::string_view raw_text, float confidence) {
  // clean_text is not written here; its being NULL is what marks a line as uncleaned for
  // load_uncleaned_segment_ids.
  TRY_VOID(db.execute("INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, "
                      "confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      note_id, stream, start_ms, end_ms, raw_text, confidence));
  return db.last_insert_rowid();
}

Status update_segment_clean_text(db::Connection &db, std::int64_t segment_id,
                                 std::string_view text) {
  TRY_VOID(db.execute("UPDATE segments SET clean_text = ?2 WHERE id = ?1", segment_id, text));
  return {};
}

Result<std::vector<std::int64_t>> load_uncleaned_segment_ids(db::Connection &db, NoteId note_id) {
  // Only NULL counts as uncleaned, so a line cleaned to an empty string is not returned. No order
  // is promised.
  return db.query_column<std::int64_t>(
      "SELECT id FROM segments WHERE note_id = ?1 AND clean_text IS NULL", note_id);
}

Result<SegmentEdit> edit_segment_text(db::Connection &db, std::int64_t segment_id,
                                      std::string_view new_text) {
  TRY(tx, db::Transaction::begin(db));
  // The text before the edit is the cleaned form if there is one, else the raw one. It has to be
  // read before the UPDATE below overwrites clean_text.
  TRY(line, db.prepare("SELECT COALESCE(clean_text, raw_text), note_id FROM segments "
                       "WHERE id = ?1"));
  TRY_VOID(line.bind(1, segment_id));
  TRY(found, line.step());
  if (!found) return fail(std::string(db::kNoRowsMessage));
  TRY(previous, line.get<std::string>(0));
  TRY(note_id, line.get<std::int64_t>(1));
  TRY(engine, db.query_value<std::optional<std::string>>("SELECT engine FROM notes WHERE id = ?1",
                                                         note_id));
  // Words are counted over the raw text of all the note's lines, so neither cleaning nor earlier
  // edits shift the total.
  TRY(raw_texts,
      db.query_column<std::string>("SELECT raw_text FROM segments WHERE note_id = ?1", note_id));
  std::uint32_t words = 0;
  for (const auto &raw : raw_texts)
    words += static_cast<std::uint32_t>(text::count_words(raw));
  // The edit goes into clean_text and leaves raw_text as recognised; it also takes a line not yet
  // cleaned off the uncleaned list.
  TRY_VOID(db.execute("UPDATE segments SET clean_text = ?2 WHERE id = ?1", segment_id, new_text));
  // Each successful call adds one, even when the new text equals the old.
  TRY_VOID(db.execute("UPDATE notes SET line_edits = line_edits + 1 "
                      "WHERE id = (SELECT note_id FROM segments WHERE id = ?1)",
                      segment_id));
  TRY_VOID(tx.commit());
  return SegmentEdit{std::move(previous), std::move(engine), words};
}

Result<std::vector<NoteId>> release_stuck_notes(db::Connection &db) {
  TRY(tx, db::Transaction::begin(db));
  // This runs before the second update on purpose: a note that was both converting and processing
  // is already ready by then, so its id is not among those returned.
  TRY_VOID(db.execute("UPDATE notes SET cleanup_mode = 'local_only', cleanup_blocked = NULL, "
                      "status = 'ready' WHERE cleanup_blocked = ?1",
                      "converting"));
  // RETURNING yields exactly the rows this statement changed, with no separate query for them.
  TRY(ids, db.query_column<NoteId>(
               "UPDATE notes SET status = 'ready' WHERE status = 'processing' RETURNING id"));
  TRY_VOID(tx.commit());
  return ids;
}

Result<bool> leave_note_unfinished(db::Connection &db, NoteId id) {
  TRY(changed,
      db.execute("UPDATE notes SET status = 'processing' WHERE id = ?1 AND status = 'ready'", id));
  return changed > 0;
}

Result<std::vector<NoteId>> close_open_recordings(db::Connection &db,
                                                  const std::vector<NoteId> &live,
                                                  const std::filesystem::path &audio_dir) {
  // What the decision about one interrupted note needs, read before any row is changed.
  // last_end_ms is empty when the note has no lines.
  struct Open {
    NoteId id;
    std::int64_t started_at;
    std::optional<std::int64_t> last_end_ms;
    bool keep;
  };
  // One transaction (unlike a loop of separate statements), so a failure half-way leaves every
  // note as it was and the next start deals with all of them again.
  TRY(tx, db::Transaction::begin(db));
  std::vector<Open> open;
  {
    // The LEFT JOIN keeps notes without lines, for which MAX gives NULL. The character list trims
    // space, tab, line feed and carriage return, so thoughts made only of these do not save a note
    // from deletion.
    TRY(query, db.prepare("SELECT n.id, n.started_at, MAX(s.end_ms), n.title_by_user = 1 OR "
                          "COALESCE(TRIM(n.thoughts, char(32, 9, 10, 13)), '') != '' "
                          "FROM notes n LEFT JOIN segments s ON s.note_id = n.id "
                          "WHERE n.status = 'recording' GROUP BY n.id"));
    for (;;) {
      TRY(row, query.step());
      if (!row) break;
      TRY(id, query.get<NoteId>(0));
      TRY(started_at, query.get<std::int64_t>(1));
      TRY(last_end, query.get<std::optional<std::int64_t>>(2));
      TRY(keep, query.get<bool>(3));
      open.push_back(Open{id, started_at, last_end, keep});
    }
  }
  std::vector<NoteId> ended;
  std::vector<NoteId> deleted;
  for (const auto &note : open) {
    // A recording in `live` is still in use and must keep its status and rows.
    if (std::find(live.begin(), live.end(), note.id) != live.end()) continue;
    // The last line's end stands in for the unknown stop time: a start of 1000000 and a last end
    // of 65500 give an end of 1065500 and a duration of 65 s.
    if (note.last_end_ms) {
      TRY_VOID(
          mark_note_ended(db, note.id, note.started_at + *note.last_end_ms, *note.last_end_ms));
      ended.push_back(note.id);
    } else if (note.keep) {
      // The status is set directly because return_note_to_prepared refuses a note that is still
      // recording.
      TRY_VOID(update_note_status(db, note.id, "prepared"));
    } else {
      TRY_VOID(delete_note_rows(db, note.id, true));
      deleted.push_back(note.id);
    }
  }
  // Files cannot be rolled back, so they are touched only once the deletions are final; before
  // that, a failure would restore notes whose audio was already gone.
  TRY_VOID(tx.commit());
  // Files named for a note that is gone would be taken as its audio by whatever note carries
  // the id next, so they leave with the rows.
  for (const NoteId id : deleted) {
    if (auto removed = remove_note_audio(audio_dir, id); !removed)
      logger.warn("notes: could not remove the audio of note {}: {}", id, removed.error());
  }
  // Holds only the notes closed with lines; those sent back to prepared or deleted are not
  // reported.
  return ended;
}

} // namespace tessaly::store
