// Migration back-fills of the to-do list.
#include "src/store/todos/backfill.h"

#include "src/common/log.h"
#include "src/store/notes/outputs.h"
#include "src/store/todos/due_dates.h"
#include "src/store/todos/sync.h"

namespace tessaly::store::todos {
namespace {

// Fills in to-do rows for notes that were stored earlier: one pass creates them from each note's
// action items, the other gives a date to those that have only a phrase. Each pass collects its
// rows before the first write, so that its own changes cannot disturb the query it is reading
// from.
constexpr Logger logger{"brevant_desktop::notes_store::todos"};
constexpr std::int64_t kThirtyDaysMs = 2'592'000'000;

} // namespace

Status backfill_todos_from_outputs(db::Connection &connection, std::int64_t now_ms) {
  struct Row {
    std::int64_t note_id;
    std::string action_items;
    std::int64_t started_at;
  };
  std::vector<Row> rows;
  TRY(statement, connection.query("SELECT o.note_id, o.action_items, n.started_at FROM "
                                  "note_outputs o JOIN notes n ON n.id = o.note_id "
                                  "ORDER BY n.started_at"));
  TRY_VOID(statement.for_each([&](const db::Statement &row) -> Status {
    TRY(note_id, row.get<std::int64_t>(0));
    TRY(items, row.get<std::string>(1));
    TRY(started_at, row.get<std::int64_t>(2));
    rows.push_back(Row{note_id, std::move(items), started_at});
    return {};
  }));
  for (const auto &row : rows) {
    auto items = read_action_items(row.action_items);
    // Action items that cannot be read count as an empty list, so one bad note does not stop the
    // others.
    TRY_VOID(sync_note_todos(connection, row.note_id, items ? *items : std::vector<ActionItem>{},
                             now_ms));
    // 30 days are 30 × 86,400,000 ms; a meeting exactly that old keeps its to-dos as synced. The
    // update follows the sync because it works on the rows now in the table, and completion is
    // dated to the meeting, not to now.
    if (row.started_at < now_ms - kThirtyDaysMs) {
      TRY_VOID(connection.execute(
          "UPDATE todos SET status = 'done', completed_at = ?2 WHERE note_id = ?1", row.note_id,
          row.started_at));
    }
  }
  return {};
}

Status backfill_todo_due_dates(db::Connection &connection) {
  struct Row {
    std::int64_t id;
    std::int64_t note_id;
    std::string due_text;
  };
  std::vector<Row> rows;
  // Rows marked user_edited are left alone, and a note is required because the phrase is counted
  // from its meeting day.
  TRY(statement,
      connection.query("SELECT id, note_id, due_text FROM todos WHERE due_date IS NULL AND "
                       "due_text IS NOT NULL AND note_id IS NOT NULL AND user_edited = 0"));
  TRY_VOID(statement.for_each([&](const db::Statement &row) -> Status {
    TRY(id, row.get<std::int64_t>(0));
    TRY(note_id, row.get<std::int64_t>(1));
    TRY(due_text, row.get<std::string>(2));
    rows.push_back(Row{id, note_id, std::move(due_text)});
    return {};
  }));
  for (const auto &row : rows) {
    auto anchor = due_date_from_text(connection, row.note_id);
    if (!anchor) {
      // A to-do that still names a deleted note must not keep the whole store from opening.
      if (db::is_no_rows(anchor.error())) {
        logger.warn("notes: to-do {} names a missing note {}; its due date is left as it is",
                    row.id, row.note_id);
        continue;
      }
      // Any other database error ends the back-fill.
      return tl::unexpected(anchor.error());
    }
    // A phrase no rule understands leaves the date NULL.
    if (auto date = resolve_due_text(row.due_text, *anchor)) {
      TRY_VOID(connection.execute("UPDATE todos SET due_date = ?2 WHERE id = ?1", row.id,
                                  format_date(*date)));
    }
  }
  return {};
}

} // namespace tessaly::store::todos
