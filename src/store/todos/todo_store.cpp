// To-do rows, their edits with events, the cloud views and people matching.
#include "src/store/todos/todo_store.h"

#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/clock.h"
#include "src/store/notes/nullable.h"
#include "src/store/notes/speakers.h"
#include "src/store/todos/due_dates.h"
#include "src/store/todos/events.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace tessaly::store::todos {
namespace {

constexpr std::size_t kCloudLimit = 200;

// Ends inside its WHERE clause, so callers may append " AND ..." or an ORDER BY but not a second
// WHERE. read_todo reads the columns by number, so the two must change together. The LEFT JOIN
// keeps to-dos that belong to no note.
constexpr std::string_view kTodoSelect =
    "SELECT t.id, t.note_id, n.title, n.started_at, t.text, t.owner, t.due_date, t.due_text, "
    "t.at_ms, t.notes, t.status, t.position, t.origin, t.created_at, t.completed_at, "
    "t.source_index FROM todos t LEFT JOIN notes n ON n.id = t.note_id "
    "WHERE t.status != 'deleted'";

// A due date as the store keeps it: checked, and written zero-padded whatever form was given,
// so that text comparisons of dates (the digest, the list) hold.
Result<std::optional<std::string>> checked_date(const std::optional<std::string> &given) {
  // No date is a valid value: it clears the column rather than failing.
  if (!given) return std::optional<std::string>{};
  auto date = parse_iso_date(*given);
  if (!date) return tl::unexpected(db::invalid_parameter_name(fmt::format("bad date {}", *given)));
  // "2025-4-1" becomes "2025-04-01". Unpadded, it would compare as later than "2025-10-01",
  // because the character '4' follows '1'.
  return std::optional<std::string>{format_date(*date)};
}

// Rejects input that is blank after trimming, with the caller's message, and returns its own copy
// because the trimmed view refers to the caller's text.
Result<std::string> trimmed_nonempty(std::string_view given, std::string_view message) {
  const std::string_view trimmed = text::trim(given);
  if (trimmed.empty()) return tl::unexpected(db::invalid_parameter_name(message));
  return std::string(trimmed);
}

OrderedJson object() {
  return OrderedJson::object();
}

// Maps each note id to the names of its people other than the user. UNION drops a name that is
// both a participant and a speaker of the same note, and the ordering leaves each list sorted by
// name.
Result<std::map<std::int64_t, std::vector<std::string>>> load_people(db::Connection &db) {
  std::map<std::int64_t, std::vector<std::string>> people;
  TRY(statement, db.query("SELECT note_id, name FROM participants WHERE me = 0 "
                          "UNION SELECT note_id, name FROM speakers ORDER BY 1, 2"));
  TRY_VOID(statement.for_each([&](const db::Statement &row) -> Status {
    TRY(note_id, row.get<std::int64_t>(0));
    TRY(name, row.get<std::string>(1));
    people[note_id].push_back(std::move(name));
    return {};
  }));
  return people;
}

// Builds a to-do from one row of kTodoSelect. It leaves people empty; the load functions fill that
// in afterwards.
Result<Todo> read_todo(const db::Statement &row) {
  Todo todo;
  TRY(id, row.get<std::int64_t>(0));
  TRY(note_id, row.get<std::optional<std::int64_t>>(1));
  TRY(title, row.get<std::optional<std::string>>(2));
  TRY(started_at, row.get<std::optional<std::int64_t>>(3));
  TRY(text, row.get<std::string>(4));
  TRY(owner, row.get<std::string>(5));
  TRY(due_date, row.get<std::optional<std::string>>(6));
  TRY(due_text, row.get<std::optional<std::string>>(7));
  TRY(at_ms, row.get<std::optional<std::int64_t>>(8));
  TRY(notes, row.get<std::string>(9));
  TRY(status, row.get<std::string>(10));
  TRY(position, row.get<double>(11));
  TRY(origin, row.get<std::string>(12));
  TRY(created_at, row.get<std::int64_t>(13));
  TRY(completed_at, row.get<std::optional<std::int64_t>>(14));
  TRY(source_index, row.get<std::optional<std::int64_t>>(15));
  return Todo{id,
              note_id,
              std::move(title),
              started_at,
              source_index,
              std::move(text),
              std::move(owner),
              std::move(due_date),
              std::move(due_text),
              at_ms,
              std::move(notes),
              std::move(status),
              position,
              std::move(origin),
              created_at,
              completed_at,
              {}};
}

// Reads one column of the to-do, failing with "Query returned no rows" when it is missing.
template <class T>
Result<T> todo_column(db::Connection &db, std::string_view column, std::int64_t id) {
  // A column name cannot be a bound parameter, so it is written into the SQL itself. Pass only
  // fixed names from the code, as the callers here do.
  return db.query_value<T>(fmt::format("SELECT {} FROM todos WHERE id = ?1", column), id);
}

} // namespace

// Reads the people of all notes once and then hands them out, which avoids a query for each to-do.
// To-dos without a note keep an empty list.
Result<std::vector<Todo>> load_todos(db::Connection &db) {
  TRY(people, load_people(db));
  TRY(todos, db.collect<Todo>(fmt::format("{} ORDER BY t.position, t.id", kTodoSelect), read_todo));
  for (auto &todo : todos) {
    if (!todo.note_id) continue;
    if (auto found = people.find(*todo.note_id); found != people.end()) todo.people = found->second;
  }
  return todos;
}

// The condition becomes part of the statement and may use the aliases t and n. Values belong in
// the argument, which is bound as ?1; ?2 and ?3 are already used for the limit and the offset.
Result<std::vector<Todo>> load_todos_where(db::Connection &db, std::string_view condition_sql,
                                           std::string_view argument, std::size_t limit,
                                           std::size_t offset) {
  TRY(todos,
      db.collect<Todo>(fmt::format("{} AND ({}) ORDER BY t.position, t.id LIMIT ?2 OFFSET ?3",
                                   kTodoSelect, condition_sql),
                       read_todo, argument, static_cast<std::int64_t>(limit),
                       static_cast<std::int64_t>(offset)));
  // Only these few meetings' people are read, the same names in the same order as the list's.
  TRY(people, db.prepare("SELECT name FROM participants WHERE me = 0 AND note_id = ?1 "
                         "UNION SELECT name FROM speakers WHERE note_id = ?1 ORDER BY 1"));
  for (auto &todo : todos) {
    if (!todo.note_id) continue;
    // SQLite refuses to bind a statement that has been stepped and not reset, so this comes before
    // each new note id.
    people.reset();
    TRY_VOID(people.bind(1, *todo.note_id));
    TRY_VOID(people.for_each([&](const db::Statement &row) -> Status {
      TRY(name, row.get<std::string>(0));
      todo.people.push_back(std::move(name));
      return {};
    }));
  }
  return todos;
}

// Repeats the join and the deleted filter of kTodoSelect, so the total agrees with the pages of
// load_todos_where for the same condition. A change to one filter must be made in the other.
Result<std::int64_t> count_todos_where(db::Connection &db, std::string_view condition_sql,
                                       std::string_view argument) {
  return db.query_value<std::int64_t>(
      fmt::format("SELECT count(*) FROM todos t LEFT JOIN notes n ON n.id = t.note_id "
                  "WHERE t.status != 'deleted' AND ({})",
                  condition_sql),
      argument);
}

Result<std::int64_t> insert_manual_todo(db::Connection &db, std::string_view text,
                                        std::optional<std::string_view> due_date,
                                        std::optional<std::int64_t> note_id,
                                        std::optional<std::int64_t> at_ms) {
  // Both inputs are checked before the transaction begins, so bad input never starts a write.
  TRY(trimmed, trimmed_nonempty(text, "empty to-do"));
  TRY(date, checked_date(due_date ? std::optional<std::string>(*due_date) : std::nullopt));
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  // The position is computed inside the insert, one past the highest of all to-dos, deleted ones
  // included. The owner always starts as 'me'.
  TRY_VOID(db.execute("INSERT INTO todos (note_id, text, owner, due_date, at_ms, position, origin, "
                      "created_at) VALUES (?1, ?2, 'me', ?3, ?4, "
                      "(SELECT COALESCE(MAX(position), 0) + 1 FROM todos), 'manual', ?5)",
                      note_id, trimmed, date, at_ms, now));
  // Must be read before log_todo_event, whose own insert changes the last row id.
  const std::int64_t id = db.last_insert_rowid();
  OrderedJson detail = object();
  detail["note_id"] = nullable(note_id);
  detail["at_ms"] = nullable(at_ms);
  TRY_VOID(log_todo_event(db, id, "me", "created", detail, now));
  TRY_VOID(tx.commit());
  return id;
}

// Stores the trimmed text and sets user_edited, which makes later syncs keep this wording.
Status update_todo_text(db::Connection &db, std::int64_t id, std::string_view text) {
  TRY(trimmed, trimmed_nonempty(text, "empty to-do"));
  TRY(tx, db::Transaction::begin(db));
  // Read before the update, for the event's "from". It also makes an unknown id fail here, where
  // the UPDATE alone would simply change no row.
  TRY(old_text, todo_column<std::string>(db, "text", id));
  TRY_VOID(db.execute("UPDATE todos SET text = ?2, user_edited = 1 WHERE id = ?1", id, trimmed));
  OrderedJson detail = object();
  detail["from"] = old_text;
  detail["to"] = trimmed;
  TRY_VOID(log_todo_event(db, id, "me", "edited", detail, now_unix_ms()));
  return tx.commit();
}

// Changes the owner and, in the same UPDATE, passes the text through replace_whole_word with the
// old and new owner, so both columns change together.
Status update_todo_owner(db::Connection &db, std::int64_t id, std::string_view owner) {
  TRY(trimmed, trimmed_nonempty(owner, "empty owner"));
  TRY(tx, db::Transaction::begin(db));
  TRY(row, db.query("SELECT text, owner FROM todos WHERE id = ?1", id));
  TRY(found, row.step());
  if (!found) return fail(std::string(db::kNoRowsMessage));
  TRY(old_text, row.get<std::string>(0));
  TRY(old_owner, row.get<std::string>(1));
  TRY_VOID(db.execute("UPDATE todos SET owner = ?2, text = ?3, user_edited = 1 WHERE id = ?1", id,
                      trimmed, replace_whole_word(old_text, old_owner, trimmed)));
  OrderedJson detail = object();
  detail["from"] = old_owner;
  detail["to"] = trimmed;
  TRY_VOID(log_todo_event(db, id, "me", "owner", detail, now_unix_ms()));
  return tx.commit();
}

// Applies all changes or none: a bad date or an unknown id anywhere in the list returns before the
// commit.
Status update_todo_due(db::Connection &db, const std::vector<DueChange> &changes) {
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  for (const auto &change : changes) {
    TRY(date, checked_date(change.due_date));
    // Read as an optional because a to-do without a date is normal; only a missing row is an
    // error.
    TRY(stored, todo_column<std::optional<std::string>>(db, "due_date", change.id));
    // Both sides are in padded form, so giving "2025-4-1" for a stored "2025-04-01" counts as no
    // change: no event is written and user_edited stays as it was.
    if (stored == date) continue;
    TRY_VOID(db.execute("UPDATE todos SET due_date = ?2, user_edited = 1 WHERE id = ?1", change.id,
                        date));
    OrderedJson detail = object();
    detail["to"] = nullable(date);
    TRY_VOID(log_todo_event(db, change.id, "me", "due", detail, now));
  }
  return tx.commit();
}

// Like update_todo_due, takes the list as a whole and skips to-dos that already have the wanted
// status. A change by an AI sets user_edited as well, so the sync treats it like the user's own.
Status update_todo_status(db::Connection &db, const std::vector<StatusChange> &changes,
                          TodoActor actor) {
  const std::int64_t now = now_unix_ms();
  TRY(tx, db::Transaction::begin(db));
  for (const auto &change : changes) {
    std::string_view kind;
    // Only here does the event's kind differ from the status: going back to "open" is logged as
    // "reopened".
    if (change.status == "open") {
      kind = "reopened";
    } else if (change.status == "done" || change.status == "deleted") {
      kind = change.status;
    } else {
      return tl::unexpected(db::invalid_parameter_name(change.status));
    }
    TRY(stored, todo_column<std::string>(db, "status", change.id));
    if (stored == change.status) continue;
    // Reopening clears the completion time and deleting keeps it, so restoring a deleted to-do to
    // done can bring the old time back. Done at 1000, deleted at 2000 and set to done again at
    // 3000, it still has 1000. Inside the CASE, status is the value before this update.
    TRY_VOID(db.execute("UPDATE todos SET status = ?2, user_edited = 1, "
                        "completed_at = CASE ?2 WHEN 'done' THEN "
                        "CASE WHEN status = 'deleted' AND completed_at IS NOT NULL THEN "
                        "completed_at ELSE ?3 END "
                        "WHEN 'open' THEN NULL ELSE completed_at END WHERE id = ?1",
                        change.id, change.status, now));
    TRY_VOID(log_todo_event(db, change.id, to_string(actor), kind, object(), now));
  }
  return tx.commit();
}

// A fractional position puts a to-do between two others without renumbering them: 1.5 goes between
// 1 and 2. Moving writes no event and does not set user_edited, so a to-do that was only moved
// still follows its action item.
Status update_todo_position(db::Connection &db, std::int64_t id, double position) {
  TRY(changed, db.execute("UPDATE todos SET position = ?2 WHERE id = ?1", id, position));
  // An UPDATE that matches no row is not an SQL error, so the row count is what reveals an unknown
  // id.
  if (changed == 0) return fail(std::string(db::kNoRowsMessage));
  return {};
}

// Oldest first; the id settles the order of events logged in the same millisecond.
Result<std::vector<TodoEvent>> load_todo_events(db::Connection &db, std::int64_t id) {
  return db.collect<TodoEvent>(
      "SELECT at, actor, kind, detail FROM todo_events WHERE todo_id = ?1 ORDER BY at, id",
      [](const db::Statement &row) -> Result<TodoEvent> {
        TRY(at, row.get<std::int64_t>(0));
        TRY(actor, row.get<std::string>(1));
        TRY(kind, row.get<std::string>(2));
        TRY(detail, row.get<std::string>(3));
        // A detail that cannot be parsed becomes null, so one bad row does not hide the rest of
        // the history.
        OrderedJson parsed = parse_ordered_json(detail).value_or(nullptr);
        return TodoEvent{at, std::move(actor), std::move(kind), std::move(parsed)};
      },
      id);
}

// Sets every key for every to-do, including those of to-dos without a note.
OrderedJson todo_value(const Todo &todo) {
  OrderedJson value = object();
  value["id"] = todo.id;
  value["note_id"] = nullable(todo.note_id);
  value["note_title"] = nullable(todo.note_title);
  value["note_started_at"] = nullable(todo.note_started_at);
  value["source_index"] = nullable(todo.source_index);
  value["text"] = todo.text;
  value["owner"] = todo.owner;
  value["due_date"] = nullable(todo.due_date);
  value["due_text"] = nullable(todo.due_text);
  value["at_ms"] = nullable(todo.at_ms);
  value["notes"] = todo.notes;
  value["status"] = todo.status;
  value["position"] = todo.position;
  value["origin"] = todo.origin;
  value["created_at"] = todo.created_at;
  value["completed_at"] = nullable(todo.completed_at);
  value["people"] = strings_value(todo.people);
  return value;
}

OrderedJson todo_event_value(const TodoEvent &event) {
  OrderedJson value = object();
  value["at"] = event.at;
  value["actor"] = event.actor;
  value["kind"] = event.kind;
  value["detail"] = event.detail;
  return value;
}

std::string write_todos_json(const std::vector<Todo> &todos) {
  // Created as an array so that no to-dos gives an empty array, not null.
  OrderedJson list = OrderedJson::array();
  for (const auto &todo : todos)
    list.push_back(todo_value(todo));
  return compact_json(list);
}

// Takes the list by value because it sorts and cuts it. Records run from the newest meeting to the
// oldest, with to-dos that have no meeting start at the end.
std::vector<OrderedJson> todos_for_cloud(std::vector<Todo> todos) {
  // The stable sort keeps to-dos of the same meeting in the order they arrived in, which is the
  // list's position order when they come from load_todos.
  std::stable_sort(todos.begin(), todos.end(), [](const Todo &a, const Todo &b) {
    // A to-do with a start time goes before one without. Two without compare as equal, which the
    // sort needs for a consistent ordering.
    if (!a.note_started_at || !b.note_started_at) {
      return a.note_started_at.has_value() && !b.note_started_at.has_value();
    }
    return *a.note_started_at > *b.note_started_at;
  });
  // Cutting after the sort drops the oldest meetings first: of 250 to-dos the last 50 go,
  // beginning with those without a start time.
  if (todos.size() > kCloudLimit) todos.resize(kCloudLimit);
  std::vector<OrderedJson> records;
  for (const auto &todo : todos) {
    OrderedJson record = object();
    record["id"] = todo.id;
    record["text"] = todo.text;
    record["owner"] = todo.owner;
    // A calendar date wins over the phrase; with neither, the value is null.
    record["due"] = todo.due_date ? OrderedJson(*todo.due_date) : nullable(todo.due_text);
    record["note"] = nullable(todo.note_title);
    record["date"] = todo.note_started_at
                         ? OrderedJson(format_date(local_day_of(*todo.note_started_at)))
                         : OrderedJson(nullptr);
    records.push_back(std::move(record));
  }
  return records;
}

// Collects the ids that qualify, then filters the result of load_todos, so the people and the
// order are the same as in the full list. The inner join leaves out to-dos without a note.
Result<std::vector<Todo>> load_open_cloud_todos(db::Connection &db) {
  TRY(ids,
      db.query_column<std::int64_t>("SELECT t.id FROM todos t JOIN notes n ON n.id = t.note_id "
                                    "WHERE t.status = 'open' AND n.cleanup_mode = 'cloud'"));
  const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
  TRY(todos, load_todos(db));
  std::erase_if(todos, [&](const Todo &todo) { return !wanted.contains(todo.id); });
  return todos;
}

// Compares two bytes in either case after trimming, so " ME " matches and "me too" does not.
bool owner_is_me(std::string_view owner) {
  const auto trimmed = text::trim(owner);
  return trimmed.size() == 2 && (trimmed[0] == 'm' || trimmed[0] == 'M') &&
         (trimmed[1] == 'e' || trimmed[1] == 'E');
}

// Finds open to-dos from other meetings that concern the people of this note, either because one
// of them owns the to-do or because one was at its meeting.
Result<std::vector<Todo>> load_open_todos_of_people(db::Connection &db, std::int64_t note_id) {
  TRY(names, db.query_column<std::string>("SELECT name FROM participants WHERE note_id = ?1 "
                                          "AND me = 0 UNION SELECT name FROM speakers "
                                          "WHERE note_id = ?1",
                                          note_id));
  TRY(todos, load_open_cloud_todos(db));
  // Returning true removes the to-do. The note's own to-dos go first, even when the owner matches;
  // one without a note never equals note_id and so stays in the running.
  std::erase_if(todos, [&](const Todo &todo) {
    if (todo.note_id == note_id) return true;
    if (match_participant_name(names, todo.owner)) return false;
    // With no people the result is true, so such a to-do is kept only through its owner.
    return std::none_of(todo.people.begin(), todo.people.end(), [&](const std::string &person) {
      return match_participant_name(names, person);
    });
  });
  return todos;
}

// Gives names a common form for comparison: lower case, one space between words, none at the ends.
// "  Anna   BERG " becomes "anna berg". Decoding first lets the whitespace test see whole
// characters rather than bytes.
std::string collapse_whitespace(std::string_view input) {
  std::string joined;
  const std::u32string chars = text::decode(input);
  std::u32string piece;
  const auto flush = [&] {
    // Repeated or leading whitespace arrives here with an empty piece and must not add a space.
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += text::encode(piece);
    piece.clear();
  };
  for (char32_t c : chars) {
    if (text::is_whitespace(c)) {
      flush();
    } else {
      piece.push_back(c);
    }
  }
  // The last word has no whitespace after it to trigger the flush, so it would be lost without
  // this call.
  flush();
  return text::to_lower(joined);
}

// Expects the form collapse_whitespace returns; "Me" in its original case would not be recognised.
// "speaker 2" is a placeholder, "speaker anna" is not.
bool is_placeholder_person(std::string_view collapsed) {
  if (collapsed.empty() || collapsed == "me" || collapsed == "you" || collapsed == "them" ||
      collapsed == "brevant") {
    return true;
  }
  constexpr std::string_view prefix = "speaker ";
  if (!collapsed.starts_with(prefix)) return false;
  const std::string_view digits = collapsed.substr(prefix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two names match when they are equal or one starts with all the words of the other, in either
// direction: "Anna" matches "Anna Berg" but not "Annabel", as a space must follow the shared part.
bool match_participant_name(const std::vector<std::string> &names, std::string_view name) {
  const std::string x = collapse_whitespace(name);
  for (const auto &candidate : names) {
    const std::string n = collapse_whitespace(candidate);
    // Placeholders say nothing about who a person is, so "Speaker 1" in two meetings must not
    // match. If the given name is itself a placeholder, every candidate is skipped and the result
    // is false.
    if (is_placeholder_person(n) || is_placeholder_person(x)) continue;
    const auto begins_with_word = [](std::string_view longer, std::string_view shorter) {
      // The strict size test comes first because it keeps the index below inside the longer name.
      return longer.size() > shorter.size() && longer.starts_with(shorter) &&
             longer[shorter.size()] == ' ';
    };
    if (n == x || begins_with_word(n, x) || begins_with_word(x, n)) return true;
  }
  return false;
}

} // namespace tessaly::store::todos
