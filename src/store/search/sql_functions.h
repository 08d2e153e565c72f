// The search's own SQL functions, so that SQLite filters the meetings and to-dos with the
// program's Unicode lower-casing and rows that cannot match never reach C++. Both are
// deterministic and give 0 for a NULL text:
//   lower_contains(text, lowered_query): the lower-cased text contains the query;
//   summary_contains(summary, lowered_query): one point of a stored summary list (JSON text)
//     contains the query once lower-cased; a summary that is not a valid list has no points.
// The query must already be lower-cased (text::to_lower).
#pragma once

#include "src/db/sqlite.h"

namespace tessaly::store::search {

// Adds both functions to the connection (again is harmless); the caller holds the store's lock
// and has no statement running on it.
Status register_search_functions(db::Connection &db);

} // namespace tessaly::store::search
