// The synchronisation of meeting to-dos with action items and its similarity measure.
#include "src/store/todos/sync.h"

#include "src/common/unicode_text.h"
#include "src/store/todos/due_dates.h"
#include "src/store/todos/events.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessaly::store::todos {
namespace {

// One stored to-do as it was before the sync began. best_match hands out pointers into the vector
// of these, so the vector must not grow while items are being matched.
struct Existing {
  std::int64_t id = 0;
  // The item's last wording, not the user's edited text, so an edited to-do is still recognised.
  std::string match_text;
  bool user_edited = false;
  bool taken = false;
};

// Has no status filter: done and deleted to-dos are read too, so an item matching one of them
// updates it instead of creating the to-do again.
Result<std::vector<Existing>> read_meeting_todos(db::Connection &connection, std::int64_t note_id) {
  TRY(statement,
      connection.prepare("SELECT id, COALESCE(source_text, text), user_edited FROM todos "
                         "WHERE note_id = ?1 AND origin = 'meeting' ORDER BY id"));
  TRY_VOID(statement.bind(1, note_id));
  std::vector<Existing> rows;
  for (;;) {
    TRY(row, statement.step());
    if (!row) return rows;
    TRY(id, statement.get<std::int64_t>(0));
    TRY(match_text, statement.get<std::string>(1));
    TRY(edited, statement.get<std::int64_t>(2));
    rows.push_back(Existing{id, std::move(match_text), edited != 0, false});
  }
}

// Returns the most similar free row, or null when none reaches the threshold. The caller marks the
// row as taken.
Existing *best_match(std::vector<Existing> &rows, std::string_view text) {
  Existing *best = nullptr;
  double best_score = 0;
  for (auto &row : rows) {
    if (row.taken) continue;
    const double score = text_similarity(text, row.match_text);
    if (score < kMatchThreshold) continue;
    // With >= a tie goes to the later row, which has the higher id.
    if (best == nullptr || score >= best_score) {
      best = &row;
      best_score = score;
    }
  }
  return best;
}

// Gives no date for a missing or unknown phrase; the phrase itself is still stored as due_text.
std::optional<std::string> due_date_of(const ActionItem &item, Date anchor) {
  if (!item.due) return std::nullopt;
  auto date = resolve_due_text(*item.due, anchor);
  if (!date) return std::nullopt;
  return format_date(*date);
}

} // namespace

// Works from a snapshot read before any write, so a to-do inserted for one item is never matched
// by a later one. Of two identical items, the first takes the existing row and the second becomes
// a new to-do.
Status sync_note_todos(db::Connection &connection, std::int64_t note_id,
                       const std::vector<ActionItem> &items, std::int64_t now_ms) {
  TRY(rows, read_meeting_todos(connection, note_id));
  TRY(anchor, due_date_from_text(connection, note_id));
  // An empty table gives 0, so the first new to-do gets position 1.
  TRY(position, connection.query_value<double>("SELECT COALESCE(MAX(position), 0) FROM todos"));

  for (std::size_t n = 0; n < items.size(); ++n) {
    const ActionItem &item = items[n];
    const auto index = static_cast<std::int64_t>(n);
    if (Existing *match = best_match(rows, item.text)) {
      match->taken = true;
      // For an edited to-do only the link to the item moves. source_text still takes the new
      // wording, because the next sync compares against it.
      if (match->user_edited) {
        TRY_VOID(connection.execute("UPDATE todos SET source_index = ?2, source_text = ?3, "
                                    "at_ms = COALESCE(?4, at_ms) WHERE id = ?1",
                                    match->id, index, item.text, item.at_ms));
      } else {
        // A due phrase that is gone from the item clears both due columns, whereas a missing at_ms
        // keeps the old one.
        TRY_VOID(connection.execute(
            "UPDATE todos SET source_index = ?2, source_text = ?3, text = ?3, owner = ?4, "
            "due_text = ?5, due_date = ?6, at_ms = COALESCE(?7, at_ms) WHERE id = ?1",
            match->id, index, item.text, item.owner, item.due, due_date_of(item, anchor),
            item.at_ms));
      }
      continue;
    }
    position += 1;
    TRY_VOID(connection.execute(
        "INSERT INTO todos (note_id, source_index, source_text, text, owner, due_text, due_date, "
        "position, origin, created_at, at_ms) "
        "VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, 'meeting', ?8, ?9)",
        note_id, index, item.text, item.owner, item.due, due_date_of(item, anchor), position,
        now_ms, item.at_ms));
    OrderedJson detail = OrderedJson::object();
    detail["note_id"] = note_id;
    // The row id is read before the event is inserted, as that insert changes the connection's
    // last row id.
    TRY_VOID(log_todo_event(connection, connection.last_insert_rowid(), "ai", "created", detail,
                            now_ms));
  }

  for (const auto &row : rows) {
    if (row.taken) continue;
    if (row.user_edited) {
      // source_text stays, so a later sync can match the row again if the item returns.
      TRY_VOID(connection.execute("UPDATE todos SET source_index = NULL WHERE id = ?1", row.id));
    } else {
      TRY_VOID(connection.execute("DELETE FROM todo_events WHERE todo_id = ?1", row.id));
      TRY_VOID(connection.execute("DELETE FROM todos WHERE id = ?1", row.id));
    }
  }
  return {};
}

std::u32string match_chars(std::string_view input) {
  // Decoding to code points makes the edit distance count characters, not bytes.
  const std::u32string lowered = text::decode(text::to_lower(input));
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : lowered) {
    if (!text::is_alphanumeric(c)) {
      // A separator is only remembered here and written before the next kept character, so none
      // appears at either end: " Call  Bob, today!" becomes "call bob today".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Counts the insertions, deletions and substitutions between a and b, keeping one row of the
// table; "cat" to "cart" gives 1.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Holds the previous row's value for column j, which the update of row[j + 1] would otherwise
    // have lost.
    std::size_t diagonal = row[0];
    row[0] = i + 1;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::size_t above = row[j + 1];
      row[j + 1] = std::min({diagonal + (a[i] == b[j] ? 0 : 1), above + 1, row[j] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// One minus the edits per character of the longer text: "Call Bob" and "Call Rob" differ by 1 of
// 8, giving 0.875, which passes the threshold.
double text_similarity(std::string_view a, std::string_view b) {
  const std::u32string ca = match_chars(a);
  const std::u32string cb = match_chars(b);
  const std::size_t m = std::max(ca.size(), cb.size());
  // Two texts without letters or digits count as equal; this also avoids dividing by zero.
  if (m == 0) return 1.0;
  return 1.0 - static_cast<double>(edit_distance(ca, cb)) / static_cast<double>(m);
}

} // namespace tessaly::store::todos
