/*
 * Lists to-dos from "notes.db" and marks a single one done or open again. Listing turns the
 * "status" argument into one of three fixed SQL filters, runs the query on the connection it is
 * handed and builds a JSON array row by row. Completing takes the database path instead, opens its
 * own read-write connection and goes through the to-do store to find and update the item. Argument
 * errors are reported before the code touches the database.
 */
#include "src/mcp/todo_tools.h"

#include "src/db/sqlite.h"
#include "src/store/notes/schema.h"
#include "src/store/todos/todo_store.h"

#include <fmt/format.h>

namespace tessaly::mcp {
namespace {

struct StatusFilter {
  const char *status;
  const char *where;
  const char *order;
};

// `where` and `order` are pasted into the SQL text, so they must stay constants; the caller's
// status is only compared with `status`. An owner of " Me " is trimmed and lowered to 'me', so
// that open to-do is listed under "open", not "waiting". Ending each order with the id settles
// ties, so LIMIT cuts at a definite place.
constexpr StatusFilter kFilters[] = {
    {"open", "t.status = 'open' AND LOWER(TRIM(t.owner)) = 'me'", "t.position, t.id"},
    {"waiting", "t.status = 'open' AND LOWER(TRIM(t.owner)) != 'me'", "t.position, t.id"},
    {"done", "t.status = 'done'", "t.completed_at DESC, t.id DESC"},
};

// Reads columns by position, so the indexes 0 to 5 must follow the SELECT in `list_todos`.
Result<Json> read_mcp_todo_row(const db::Statement &row) {
  TRY(id, row.get<std::int64_t>(0));
  TRY(text, row.get<std::string>(1));
  TRY(owner, row.get<std::string>(2));
  auto optional_value = [&](int index) -> Result<Json> {
    if (row.is_null(index)) return Json(nullptr);
    // The integer read is tried first and text is the fallback, which lets one helper serve both
    // the meeting id and the title.
    if (auto number = row.get<std::int64_t>(index)) return Json(*number);
    TRY(value, row.get<std::string>(index));
    return Json(std::move(value));
  };
  TRY(due, optional_value(3));
  TRY(meeting_id, optional_value(4));
  TRY(meeting_title, optional_value(5));
  return Json{{"id", id},   {"text", std::move(text)},  {"owner", std::move(owner)},
              {"due", due}, {"meeting_id", meeting_id}, {"meeting_title", meeting_title}};
}

} // namespace

ToolResult list_todos(ToolDb db, const Json &arguments) {
  const Json &status_value = argument(arguments, "status");
  std::string status = "open";
  if (!status_value.is_null()) {
    if (!status_value.is_string()) return Refusal{"status must be text."};
    status = status_value.get<std::string>();
  }
  auto limit = limit_argument(arguments, 50, 100);
  if (!limit) return limit.error();
  const StatusFilter *filter = nullptr;
  for (const StatusFilter &candidate : kFilters) {
    // The statuses in the table are distinct, so at most one entry matches; the match is exact,
    // and "Done" is refused.
    if (status == candidate.status) filter = &candidate;
  }
  if (filter == nullptr)
    return Refusal{fmt::format("status must be open, done or waiting, not \"{}\".", status)};

  // The LEFT JOIN keeps to-dos that have no note, with a null title. `due_date` wins over
  // `due_text` when both are set.
  auto query = db.prepare(fmt::format(
      "SELECT t.id, t.text, t.owner, COALESCE(t.due_date, t.due_text), t.note_id, n.title\n"
      "             FROM todos t LEFT JOIN notes n ON n.id = t.note_id WHERE {} ORDER BY {} LIMIT "
      "?1",
      filter->where, filter->order));
  if (!query) return DatabaseFailure{query.error()};
  if (auto bound = (*query)->bind(1, *limit); !bound) return DatabaseFailure{bound.error()};
  Json todos = Json::array();
  for (;;) {
    auto more = (*query)->step();
    if (!more) return DatabaseFailure{more.error()};
    if (!*more) break;
    auto todo = read_mcp_todo_row(**query);
    if (!todo) return DatabaseFailure{todo.error()};
    todos.push_back(std::move(*todo));
  }
  return Json{{"todos", std::move(todos)}};
}

ToolOutcome complete_todo(const std::filesystem::path &notes_db, const Json &arguments) {
  const std::optional<std::int64_t> id = whole_number(argument(arguments, "id"));
  if (!id) return ToolFailed{"id must be a whole number."};
  auto done = flag_argument(arguments, "done", true);
  if (!done) return ToolFailed{done.error().text};
  if (!notes_db_exists(notes_db))
    return ToolFailed{"Tessaly has no meetings on this computer yet."};

  auto failed = [](const Error &error) {
    return ToolFailed{"Couldn't update your to-do: " + error.message};
  };
  auto connection = store::open_notes_db_rw(notes_db.string());
  if (!connection) return failed(connection.error());
  auto todos = store::todos::load_todos(*connection);
  if (!todos) return failed(todos.error());
  const store::todos::Todo *todo = nullptr;
  for (const store::todos::Todo &candidate : *todos) {
    // A to-do marked deleted counts as not found, so it cannot be reopened by its id.
    if (candidate.id == *id && candidate.status != "deleted") {
      todo = &candidate;
      break;
    }
  }
  if (todo == nullptr) return ToolFailed{fmt::format("No to-do with id {}.", *id)};
  // Another AI application made this change, not the user: the to-do's history says so.
  if (auto updated = store::todos::update_todo_status(
          *connection, {{todo->id, *done ? "done" : "open"}}, store::todos::TodoActor::Ai);
      !updated)
    return failed(updated.error());
  return ToolDone{Json{{"id", *id}, {"text", todo->text}, {"done", *done}}};
}

} // namespace tessaly::mcp
