// Keeps a note's meeting to-dos in step with its action items. Items are matched to existing
// to-dos by text similarity (at least 0.85) against the wording the item last had, greedily in
// item order; unmatched items become new to-dos at the end of the list, and to-dos whose item is
// gone are removed with their events, unless the user edited them (then only detached).
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::store::todos {

inline constexpr double kMatchThreshold = 0.85;

// Runs inside the caller's transaction; the first error is returned and the caller rolls back.
Status sync_note_todos(db::Connection &connection, std::int64_t note_id,
                       const std::vector<ActionItem> &items, std::int64_t now_ms);

double text_similarity(std::string_view a, std::string_view b);
// Lower-cased, every non-alphanumeric character a space, white space collapsed.
std::u32string match_chars(std::string_view text);
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

} // namespace tessaly::store::todos
