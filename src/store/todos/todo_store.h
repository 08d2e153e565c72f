// The to-do store: the to-dos that meetings produce and those the user adds, their list order
// (`position`), the mark that the user edited one (which keeps meeting syncs away from its
// wording), and the event log written by every change. Also the two views note finishing sends
// to the cloud, and the matching of owners against a meeting's people.
//
// Messages of this store travel as "Invalid parameter name: {message}" ("empty to-do", "empty
// owner", "bad date {}", an unknown status); a missing to-do is "Query returned no rows". List
// operations run in one transaction: one bad entry leaves every to-do of the call unchanged.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"
#include "src/store/todos/events.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::store::todos {

struct Todo {
  std::int64_t id{};
  std::optional<std::int64_t> note_id{};
  std::optional<std::string> note_title{};
  std::optional<std::int64_t> note_started_at{};
  std::optional<std::int64_t> source_index{};
  std::string text{};
  std::string owner{};
  std::optional<std::string> due_date{};
  std::optional<std::string> due_text{};
  std::optional<std::int64_t> at_ms{};
  std::string notes{};
  std::string status{};
  double position{};
  std::string origin{};
  std::int64_t created_at{};
  std::optional<std::int64_t> completed_at{};
  std::vector<std::string> people{};
};

struct TodoEvent {
  std::int64_t at{};
  std::string actor{};
  std::string kind{};
  OrderedJson detail{}; // null when the stored text is not JSON
};

struct DueChange {
  std::int64_t id{};
  std::optional<std::string> due_date{};
};

struct StatusChange {
  std::int64_t id{};
  std::string status{};
};

// Every to-do that is not deleted, by position then id.
Result<std::vector<Todo>> load_todos(db::Connection &db);
// The first `limit` of those for which `condition_sql` holds, after the first `offset`: a fixed
// SQL expression of the caller's own over the to-do `t` and its meeting `n` (NULL columns
// without one), which may read `argument` as ?1. Never built from input.
Result<std::vector<Todo>> load_todos_where(db::Connection &db, std::string_view condition_sql,
                                           std::string_view argument, std::size_t limit,
                                           std::size_t offset = 0);
// How many to-dos `load_todos_where` would find without a limit.
Result<std::int64_t> count_todos_where(db::Connection &db, std::string_view condition_sql,
                                       std::string_view argument);
Result<std::int64_t> insert_manual_todo(db::Connection &db, std::string_view text,
                                        std::optional<std::string_view> due_date,
                                        std::optional<std::int64_t> note_id,
                                        std::optional<std::int64_t> at_ms);
Status update_todo_text(db::Connection &db, std::int64_t id, std::string_view text);
// Also renames the old owner where it stands as a whole word in the text.
Status update_todo_owner(db::Connection &db, std::int64_t id, std::string_view owner);
Status update_todo_due(db::Connection &db, const std::vector<DueChange> &changes);
// Each change's event is written with `actor`.
Status update_todo_status(db::Connection &db, const std::vector<StatusChange> &changes,
                          TodoActor actor = TodoActor::Me);
Status update_todo_position(db::Connection &db, std::int64_t id, double position);
Result<std::vector<TodoEvent>> load_todo_events(db::Connection &db, std::int64_t id);

OrderedJson todo_value(const Todo &todo);
OrderedJson todo_event_value(const TodoEvent &event);
// The list answer: a compact JSON array.
std::string write_todos_json(const std::vector<Todo> &todos);

// The compact records sent with cloud requests: newest note first, at most 200.
std::vector<OrderedJson> todos_for_cloud(std::vector<Todo> todos);
// Open to-dos of notes that still exist and were written with the cloud.
Result<std::vector<Todo>> load_open_cloud_todos(db::Connection &db);
// The user's own to-do: its owner, trimmed, is "me" in any case (nothing longer, nobody else).
bool owner_is_me(std::string_view owner);
// Of those, the to-dos of other notes whose owner or people match this note's people.
Result<std::vector<Todo>> load_open_todos_of_people(db::Connection &db, std::int64_t note_id);

bool match_participant_name(const std::vector<std::string> &names, std::string_view name);
std::string collapse_whitespace(std::string_view text);
bool is_placeholder_person(std::string_view collapsed);

} // namespace tessaly::store::todos
