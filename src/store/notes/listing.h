// Reading notes back: the list of all notes (newest first) and one whole note with its
// transcript, speakers' names, outputs, thoughts and people. Both rest on one summary query,
// so a note reads the same in the list and when opened. `load_note` is how every other
// subsystem reads a whole note. Only the list of all notes writes, the speaker counts it finds
// missing (speaker_counts.h); the caller holds the store's lock.
//
// The JSON answers are compact, keep the records' field order and write absent values as null
// (outside "notes", which follows the output records' omissions).
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tessaly::store {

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

// A query that picks its notes first and counts the speakers of those alone (all microphone
// lines count as one voice, the user; every speaker index of the other stream as one, and its
// lines without a speaker together as one more). `rows` is a whole
// SELECT over the notes (its WHERE, ORDER BY and LIMIT included) and becomes the table `n`;
// `columns` reads its columns as n.<name>, with {} where the speaker count goes; `order`, when
// given, orders the outer rows again, since the order of a subquery is not that of its reader.
// Counting in the picking query instead would count every note the filter passed before the
// sort kept some. The desktop list and the tool server build their list queries here.
std::string rows_first_select(std::string_view columns, std::string_view rows,
                              std::string_view order = {});

// The summary query of the list and of one note: `clauses` (a WHERE or an ORDER BY clause)
// picks the notes, `order` orders the answer.
std::string note_summary_select(std::string_view clauses, std::string_view order = {});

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

} // namespace tessaly::store
