// Writing a note's outputs: `save_note_output` when a note has just been finished (the note row
// takes the outputs' title and type within the user's choices, becomes ready, and its meeting
// to-dos follow the action items), `update_note_output` for rewritten outputs of a note that
// has them. Each is one transaction: outputs, note row and to-dos change together or not at all.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <string_view>

namespace tessaly::store {

// A note the user titled keeps its title; a quick note ("memo") keeps its type. A missing note
// fails with "Query returned no rows".
Status save_note_output(db::Connection &db, std::int64_t note_id, const NoteOutput &output,
                        std::string_view model, std::int64_t generated_at);

// The outputs' title and type are not used. A note without an outputs row stores nothing and its
// to-dos are left alone.
Status update_note_output(db::Connection &db, std::int64_t note_id, const NoteOutput &output);

} // namespace tessaly::store
