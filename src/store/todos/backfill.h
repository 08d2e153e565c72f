// The to-do back-fills of the migration: step 10 fills the to-do list from every note's stored
// action items (oldest meeting first, so the list comes out in meeting order; meetings older
// than 30 days have their to-dos marked done), step 11 resolves the due dates of to-dos that
// carry a due phrase but no date. Both run inside the step's transaction.
#pragma once

#include "src/db/sqlite.h"

#include <cstdint>

namespace tessaly::store::todos {

Status backfill_todos_from_outputs(db::Connection &connection, std::int64_t now_ms);
Status backfill_todo_due_dates(db::Connection &connection);

} // namespace tessaly::store::todos
