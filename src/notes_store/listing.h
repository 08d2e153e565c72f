// Reading notes back: the list of all notes (newest first) and one whole note with its
// transcript, speakers' names, outputs, thoughts and people. Both rest on one summary query,
// so a note reads the same in the list and when opened. `load_note` is how every other
// subsystem reads a whole note. Nothing here writes; the caller holds the store's lock.
//
// The JSON answers are compact, keep the records' field order and write absent values as null
// (outside "notes", which follows the output records' omissions).
#pragma once

#include "src/notes_store/outputs.h"
#include "src/notes_store/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tessaly::notes_store {

struct NoteSummary {
  std::int64_t id = 0;
  std::string title{};
  std::optional<std::string> type{};
  std::int64_t started_at = 0;
  std::int64_t duration_s = 0;
  std::string status{};
  std::vector<std::string> summary{};
  std::vector<ActionItem> action_items{};
  std::int64_t speakers = 0;
  std::optional<std::int64_t> planned_at{};
};

struct NoteSegment {
  std::int64_t id = 0;
  std::string stream{};
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text{};
  std::optional<std::int64_t> speaker{};
  std::optional<std::string> name{};
  std::optional<std::string> suggestion{};
};

struct Participant {
  std::string name{};
  std::string origin{};
  bool spoke = false;
  bool me = false;
};

struct NoteCleanup {
  std::optional<std::string> cleanup_mode{};
  std::optional<std::string> cleanup_blocked{};
  std::optional<std::string> engine{};
  std::optional<std::string> thoughts{};
};

struct FullNote {
  NoteSummary summary{};
  std::optional<std::string> cleanup_mode{};
  std::optional<std::string> cleanup_blocked{};
  std::optional<std::string> engine; // never sent to the front end
  std::vector<NoteSegment> segments{};
  std::optional<NoteOutput> notes{};
  std::optional<std::string> thoughts{};
  std::vector<Participant> participants{};
};

// The shared select of the list and of one note (append an ORDER BY or WHERE clause).
extern const std::string_view kNoteSummarySelect;

Result<std::vector<NoteSummary>> load_note_summaries(db::Connection &db);
Result<std::optional<FullNote>> load_note(db::Connection &db, std::int64_t id);
Result<NoteSummary> read_note_summary_row(const db::Statement &row);
Result<NoteCleanup> load_note_cleanup(db::Connection &db, std::int64_t id);
Result<std::optional<NoteOutput>> load_note_outputs(db::Connection &db, std::int64_t id);

// Lenient readers of a column that may be NULL: NULL or unreadable text gives an empty list.
std::vector<ActionItem> action_items_from_json(const std::optional<std::string> &text);
std::vector<std::string> string_list_from_json(const std::optional<std::string> &text);

OrderedJson note_summary_value(const NoteSummary &summary);
OrderedJson full_note_value(const FullNote &note);

// The bodies of the "list_notes" and "get_note" commands: compact JSON text ("null" for a
// note that does not exist).
Result<std::string> list_notes(db::Connection &db);
Result<std::string> get_note(db::Connection &db, std::int64_t id);

} // namespace tessaly::notes_store
