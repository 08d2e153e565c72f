// To-do suggestions proposed by the cloud: a due date from a later meeting ("due"), a to-do a
// later meeting says is done ("done"), and the to-dos to work on now ("focus"). A to-do gets at
// most one "due" and one "done" suggestion in its life; a dismissed focus pick is never picked
// again; focus picks are never accepted. Accepting or dismissing writes the to-do's event.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::store::todos {

struct DueItem {
  std::int64_t id{}; // the to-do
  std::string reason{};
  std::string due{};
  std::optional<std::int64_t> at_ms{};
};

struct DoneItem {
  std::int64_t id{};
  std::string reason{};
  std::optional<std::int64_t> at_ms{};
};

struct PickItem {
  std::int64_t id{};
  std::string reason{};
};

struct TodoSuggestion {
  std::int64_t id{};
  std::int64_t todo_id{};
  std::string kind{};
  std::string reason{};
  std::optional<std::int64_t> source_note_id{};
  std::optional<std::string> source_note_title{};
  std::optional<std::int64_t> source_note_started_at{};
  std::optional<std::int64_t> at_ms{};
  std::int64_t created_at{};
  std::optional<std::string> due_date{};
};

// A missing source note fails with "Query returned no rows" before anything is written.
Status insert_due_suggestions(db::Connection &db, std::int64_t source_note_id,
                              const std::vector<DueItem> &items);
Status insert_done_suggestions(db::Connection &db, std::int64_t source_note_id,
                               const std::vector<DoneItem> &items);
Status replace_focus_suggestions(db::Connection &db, const std::vector<PickItem> &picks);
// Fails with "Query returned no rows" for an unknown, closed or focus suggestion, and when its
// to-do no longer exists (nothing changes, no event).
Status accept_suggestion(db::Connection &db, std::int64_t suggestion_id);
Status dismiss_suggestion(db::Connection &db, std::int64_t suggestion_id);
// Open suggestions of open to-dos, oldest first.
Result<std::vector<TodoSuggestion>> load_todo_suggestions(db::Connection &db);

OrderedJson todo_suggestion_value(const TodoSuggestion &suggestion);
std::string write_suggestions_json(const std::vector<TodoSuggestion> &suggestions);

} // namespace tessaly::store::todos
