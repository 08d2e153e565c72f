// The to-do event log: every change of a to-do writes one row of `todo_events` in the
// transaction of the change.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <string_view>

namespace tessaly::notes_store::todos {

Status log_todo_event(db::Connection &connection, std::int64_t todo_id, std::string_view actor,
                      std::string_view kind, const OrderedJson &detail, std::int64_t at_ms);

} // namespace tessaly::notes_store::todos
