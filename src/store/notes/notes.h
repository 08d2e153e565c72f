// The rows of `notes` and `segments`: a note's life from creation (a recording or a planned
// meeting) through recording, the writing of its notes and its end; its per-note settings; the
// transcript lines with their cleaned text and the user's edit of a line; and the start-up
// recovery of notes an earlier run left recording, processing or converting.
//
// Every operation runs on the "notes.db" connection while the caller holds the store's lock and
// returns the database error unchanged. Statuses: "recording", "prepared", "processing",
// "queued", "failed", "ready".
#pragma once

#include "src/db/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::store {

using NoteId = std::int64_t;

struct SegmentEdit {
  std::string previous_text{};
  std::optional<std::string> engine{};
  std::uint32_t note_words = 0;
};

Result<NoteId> insert_note(db::Connection &db, std::string_view title, std::int64_t started_at);
Result<NoteId> insert_prepared_note(db::Connection &db, std::string_view title,
                                    std::int64_t started_at,
                                    std::optional<std::int64_t> planned_at);
// prepared -> recording; false when the note was not prepared.
Result<bool> start_prepared_note(db::Connection &db, NoteId id, std::int64_t started_at);
Status update_note_status(db::Connection &db, NoteId id, std::string_view status);
// Ends the recording: "ready", the duration in whole seconds (truncated).
Status mark_note_ended(db::Connection &db, NoteId id, std::int64_t ended_at,
                       std::int64_t duration_ms);
// Back to a planned note, unless it is recording, processing, a quick note ("memo") or has any
// transcript line; clears its participants and speaking spans.
Result<bool> return_note_to_prepared(db::Connection &db, NoteId id);
Status update_note_engine(db::Connection &db, NoteId id, std::string_view engine);
Status update_note_type(db::Connection &db, NoteId id, std::string_view type);
// Trims Unicode white space; a title that is empty after trimming changes nothing.
Status update_note_title(db::Connection &db, NoteId id, std::string_view title);
Status update_note_thoughts(db::Connection &db, NoteId id, std::string_view thoughts);
Status update_note_planned_at(db::Connection &db, NoteId id,
                              std::optional<std::int64_t> planned_at);
Status update_note_cleanup_mode(db::Connection &db, NoteId id, std::string_view mode);
Status update_note_cleanup_blocked(db::Connection &db, NoteId id,
                                   std::optional<std::string_view> blocked);
Status add_note_guard_dropped(db::Connection &db, NoteId id, std::int64_t count);
Result<std::int64_t> load_note_guard_dropped(db::Connection &db, NoteId id);
// Queued notes oldest first, leaving out those being converted.
Result<std::vector<NoteId>> load_queued_note_ids(db::Connection &db);
// The stored ids, or an empty list for a missing note or unreadable text.
Result<std::vector<std::int64_t>> load_note_answer_docs(db::Connection &db, NoteId id);
// Stores the ids without repeats, each at its first place.
Status update_note_answer_docs(db::Connection &db, NoteId id,
                               const std::vector<std::int64_t> &doc_ids);

Result<std::int64_t> insert_segment(db::Connection &db, NoteId note_id, std::string_view stream,
                                    std::int64_t start_ms, std::int64_t end_ms,
                                    std::string_view raw_text, float confidence);
Status update_segment_clean_text(db::Connection &db, std::int64_t segment_id,
                                 std::string_view text);
Result<std::vector<std::int64_t>> load_uncleaned_segment_ids(db::Connection &db, NoteId note_id);
Result<SegmentEdit> edit_segment_text(db::Connection &db, std::int64_t segment_id,
                                      std::string_view new_text);

// Start-up: undoes conversions cut off by the end of the earlier run and makes notes left
// "processing" ready; returns the latter, whose notes are to be written again.
Result<std::vector<NoteId>> release_stuck_notes(db::Connection &db);
// The process's end cut the note's finishing short: a note still "ready" becomes "processing",
// so that the next start's release finishes it again; true when it changed.
Result<bool> leave_note_unfinished(db::Connection &db, NoteId id);
// Ends every "recording" note not among `live`: with lines it becomes ready where its last line
// ends (its id is returned); without lines it goes back to planned when the user named it or
// wrote thoughts, else it is deleted (its to-dos kept) and, once the rows are committed, its
// files in `audio_dir` go too. The rows change all or nothing; a file that cannot be removed
// is logged and does not undo the closing.
Result<std::vector<NoteId>> close_open_recordings(db::Connection &db,
                                                  const std::vector<NoteId> &live,
                                                  const std::filesystem::path &audio_dir);

} // namespace tessaly::store
