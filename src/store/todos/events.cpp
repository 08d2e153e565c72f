// Writes one to-do event with its detail as compact JSON.
#include "src/store/todos/events.h"

namespace tessaly::store::todos {

Status log_todo_event(db::Connection &connection, std::int64_t todo_id, std::string_view actor,
                      std::string_view kind, const OrderedJson &detail, std::int64_t at_ms) {
  TRY_VOID(connection.execute(
      "INSERT INTO todo_events (todo_id, at, actor, kind, detail) VALUES (?1, ?2, ?3, ?4, ?5)",
      todo_id, at_ms, actor, kind, compact_json(detail)));
  return {};
}

} // namespace tessaly::store::todos
