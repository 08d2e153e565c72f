// Suggestion rows; the once-per-kind rules live in the conditions of the insert statements.
#include "src/store/todos/suggestions.h"

#include "src/store/notes/clock.h"
#include "src/store/notes/nullable.h"
#include "src/store/todos/due_dates.h"
#include "src/store/todos/events.h"

#include <nlohmann/json.hpp>

namespace tessaly::store::todos {

// Turns each item's phrase into a date and inserts a "due" row for it if its to-do still
// qualifies. An item that does not qualify is passed over without an error, so success does not
// mean that every item left a row.
Status insert_due_suggestions(db::Connection &db, std::int64_t source_note_id,
                              const std::vector<DueItem> &items) {
  // Phrases count from the day of the source meeting, not from today, so a note processed days
  // later still gives the same dates.
  TRY(anchor, due_date_from_text(db, source_note_id));
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  for (const auto &item : items) {
    const auto date = resolve_due_text(item.due, anchor);
    // An unknown phrase writes no row, which leaves the to-do's single "due" suggestion unspent
    // for a later meeting.
    if (!date) continue;
    // The SELECT yields one row or none. A to-do that has only a due_text, even one that gave no
    // date, counts as dated. The NOT EXISTS test ignores the suggestion's status, so a dismissed
    // or accepted one blocks too, and of two items for the same to-do in one batch the first wins.
    TRY_VOID(db.execute(
        "INSERT INTO todo_suggestions (todo_id, kind, reason, source_note_id, at_ms, created_at, "
        "due_date) SELECT ?1, 'due', ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM todos "
        "WHERE id = ?1 AND status = 'open' AND due_date IS NULL AND due_text IS NULL) "
        "AND NOT EXISTS (SELECT 1 FROM todo_suggestions WHERE todo_id = ?1 AND kind = 'due')",
        item.id, item.reason, source_note_id, item.at_ms, now, format_date(*date)));
  }
  // A failed insert returns before this commit, so the batch is stored whole or not at all.
  return tx.commit();
}

// Works like insert_due_suggestions but resolves no date, so it does not look up the source note
// and leaves due_date unset.
Status insert_done_suggestions(db::Connection &db, std::int64_t source_note_id,
                               const std::vector<DoneItem> &items) {
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  for (const auto &item : items) {
    // Only an open to-do qualifies, whether or not it has a due date. Any earlier "done" row,
    // whatever its status, blocks a second one.
    TRY_VOID(db.execute(
        "INSERT INTO todo_suggestions (todo_id, kind, reason, source_note_id, at_ms, created_at) "
        "SELECT ?1, 'done', ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM todos WHERE id = ?1 AND "
        "status = 'open') AND NOT EXISTS (SELECT 1 FROM todo_suggestions WHERE todo_id = ?1 AND "
        "kind = 'done')",
        item.id, item.reason, source_note_id, item.at_ms, now));
  }
  return tx.commit();
}

// Swaps the whole set of open focus picks in one transaction. An empty list of picks just clears
// the open ones.
Status replace_focus_suggestions(db::Connection &db, const std::vector<PickItem> &picks) {
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  // Dismissed rows must survive this delete: the insert below looks them up to keep a dismissed
  // to-do from being picked again. It also has to run before the inserts, or it would remove the
  // new picks.
  TRY_VOID(db.execute("DELETE FROM todo_suggestions WHERE kind = 'focus' AND status = 'open'"));
  for (const auto &pick : picks) {
    TRY_VOID(db.execute(
        "INSERT INTO todo_suggestions (todo_id, kind, reason, created_at) "
        "SELECT ?1, 'focus', ?2, ?3 WHERE EXISTS (SELECT 1 FROM todos WHERE id = ?1 AND "
        "status = 'open') AND NOT EXISTS (SELECT 1 FROM todo_suggestions WHERE todo_id = ?1 AND "
        "kind = 'focus' AND status = 'dismissed')",
        pick.id, pick.reason, now));
  }
  return tx.commit();
}

// Marks the suggestion, changes the to-do and logs the event in one transaction, all with the same
// time, so that none of the three is stored without the others.
Status accept_suggestion(db::Connection &db, std::int64_t suggestion_id) {
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  // The status test makes a second accept of the same suggestion fail instead of changing the
  // to-do twice.
  TRY(row, db.query("SELECT todo_id, kind, reason, due_date FROM todo_suggestions "
                    "WHERE id = ?1 AND kind IN ('done', 'due') AND status = 'open'",
                    suggestion_id));
  TRY(found, row.step());
  if (!found) return fail(std::string(db::kNoRowsMessage));
  TRY(todo_id, row.get<std::int64_t>(0));
  TRY(kind, row.get<std::string>(1));
  TRY(reason, row.get<std::string>(2));
  // Null for a "done" suggestion, since insert_done_suggestions stores no date.
  TRY(due_date, row.get<std::optional<std::string>>(3));
  // A suggestion whose to-do is gone or deleted cannot be accepted: nothing is marked and no
  // event is left for it.
  TRY(status, db.query_value<std::string>("SELECT status FROM todos WHERE id = ?1", todo_id));
  // A deleted to-do keeps its row with this status, so the query above finds it and the case needs
  // its own test.
  if (status == "deleted") return fail(std::string(db::kNoRowsMessage));
  TRY_VOID(
      db.execute("UPDATE todo_suggestions SET status = 'accepted' WHERE id = ?1", suggestion_id));
  // The query admitted only "due" and "done", so the else branch is "done". Both branches set
  // user_edited, after which sync_note_todos no longer overwrites the to-do's text, owner or due
  // date, nor removes it.
  if (kind == "due") {
    TRY_VOID(db.execute("UPDATE todos SET due_date = ?2, user_edited = 1 WHERE id = ?1", todo_id,
                        due_date));
  } else {
    TRY_VOID(db.execute("UPDATE todos SET status = 'done', user_edited = 1, completed_at = ?2 "
                        "WHERE id = ?1",
                        todo_id, now));
  }
  OrderedJson detail = OrderedJson::object();
  detail["kind"] = kind;
  detail["reason"] = reason;
  // The new date for "due", null for "done".
  detail["to"] = nullable(due_date);
  TRY_VOID(log_todo_event(db, todo_id, "me", "suggestion_accepted", detail, now));
  return tx.commit();
}

// Takes suggestions of any kind, focus included, and does not look at the to-do. The row stays as
// 'dismissed' because the insert statements above rely on finding it.
Status dismiss_suggestion(db::Connection &db, std::int64_t suggestion_id) {
  TRY(tx, db::Transaction::begin(db));
  TRY(row, db.query("SELECT todo_id, kind, reason FROM todo_suggestions WHERE id = ?1 AND "
                    "status = 'open'",
                    suggestion_id));
  TRY(found, row.step());
  if (!found) return fail(std::string(db::kNoRowsMessage));
  TRY(todo_id, row.get<std::int64_t>(0));
  TRY(kind, row.get<std::string>(1));
  TRY(reason, row.get<std::string>(2));
  TRY_VOID(
      db.execute("UPDATE todo_suggestions SET status = 'dismissed' WHERE id = ?1", suggestion_id));
  OrderedJson detail = OrderedJson::object();
  detail["kind"] = kind;
  detail["reason"] = reason;
  TRY_VOID(log_todo_event(db, todo_id, "me", "suggestion_dismissed", detail, now_unix_ms()));
  return tx.commit();
}

// A suggestion without a source note, such as a focus pick, still appears thanks to the LEFT JOIN.
// A "due" row is hidden while its to-do has a date or a due text, but it stays open in the table
// and shows again if both become empty.
Result<std::vector<TodoSuggestion>> load_todo_suggestions(db::Connection &db) {
  return db.collect<TodoSuggestion>(
      "SELECT s.id, s.todo_id, s.kind, s.reason, s.source_note_id, n.title, n.started_at, "
      "s.at_ms, s.created_at, s.due_date FROM todo_suggestions s JOIN todos t ON t.id = s.todo_id "
      "LEFT JOIN notes n ON n.id = s.source_note_id WHERE s.status = 'open' AND "
      "t.status = 'open' AND (s.kind != 'due' OR (t.due_date IS NULL AND t.due_text IS NULL)) "
      "ORDER BY s.id",
      [](const db::Statement &row) -> Result<TodoSuggestion> {
        // The indexes follow the order of the SELECT list, so a column added in the middle shifts
        // all the later ones.
        TRY(id, row.get<std::int64_t>(0));
        TRY(todo_id, row.get<std::int64_t>(1));
        TRY(kind, row.get<std::string>(2));
        TRY(reason, row.get<std::string>(3));
        TRY(source, row.get<std::optional<std::int64_t>>(4));
        TRY(title, row.get<std::optional<std::string>>(5));
        TRY(started_at, row.get<std::optional<std::int64_t>>(6));
        TRY(at_ms, row.get<std::optional<std::int64_t>>(7));
        TRY(created_at, row.get<std::int64_t>(8));
        TRY(due_date, row.get<std::optional<std::string>>(9));
        return TodoSuggestion{
            id,         todo_id, std::move(kind), std::move(reason),  source, std::move(title),
            started_at, at_ms,   created_at,      std::move(due_date)};
      });
}

// Sets the same keys for every kind of suggestion, so a reader need not test which are present.
OrderedJson todo_suggestion_value(const TodoSuggestion &suggestion) {
  OrderedJson value = OrderedJson::object();
  value["id"] = suggestion.id;
  value["todo_id"] = suggestion.todo_id;
  value["kind"] = suggestion.kind;
  value["reason"] = suggestion.reason;
  value["source_note_id"] = nullable(suggestion.source_note_id);
  value["source_note_title"] = nullable(suggestion.source_note_title);
  value["source_note_started_at"] = nullable(suggestion.source_note_started_at);
  value["at_ms"] = nullable(suggestion.at_ms);
  value["created_at"] = suggestion.created_at;
  value["due_date"] = nullable(suggestion.due_date);
  return value;
}

std::string write_suggestions_json(const std::vector<TodoSuggestion> &suggestions) {
  // Starting from an array makes an empty list come out as an empty array rather than null.
  OrderedJson list = OrderedJson::array();
  for (const auto &suggestion : suggestions)
    list.push_back(todo_suggestion_value(suggestion));
  return compact_json(list);
}

} // namespace tessaly::store::todos
