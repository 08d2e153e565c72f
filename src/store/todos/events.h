// The to-do event log: every change of a to-do writes one row of `todo_events` in the
// transaction of the change.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <string_view>

namespace tessaly::store::todos {

// Who made a change: the user in this program, or an AI (the cloud's meeting to-dos, another AI
// application through the tool server).
enum class TodoActor : std::uint8_t { Me, Ai };

constexpr std::string_view to_string(TodoActor actor) {
  return actor == TodoActor::Ai ? "ai" : "me";
}

Status log_todo_event(db::Connection &connection, std::int64_t todo_id, std::string_view actor,
                      std::string_view kind, const OrderedJson &detail, std::int64_t at_ms);

} // namespace tessaly::store::todos
