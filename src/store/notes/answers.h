// The answers given during a meeting (questions, answers and the sources they cite) and the
// bookmarks of a recording. Answers have no foreign key to `notes`: deleting a note removes
// them explicitly. Each operation is one statement on the caller's locked connection.
#pragma once

#include "src/common/json_fwd.h"
#include "src/db/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::store {

struct Source {
  std::string source;
  std::optional<std::uint32_t> page;
  bool operator==(const Source &) const = default;
};

struct AnswerEntry {
  std::int64_t asked_ms = 0;
  std::string speaker;
  std::string question;
  std::string answer;
  std::vector<Source> sources;
  std::string mode; // "knowledge_ai", "ai_only", "last_60s" or "screen"
  bool operator==(const AnswerEntry &) const = default;
};

struct Bookmark {
  std::int64_t at_ms = 0;
  std::optional<std::string> label;
  bool operator==(const Bookmark &) const = default;
};

// Appends `[{"source":"..","page":4},...]` (page null when absent).
void write_sources_json(const std::vector<Source> &sources, std::string &out);
// The stored text read leniently: anything but a well-formed list gives an empty list.
std::vector<Source> read_sources_json(std::string_view text);

Status insert_answer(db::Connection &db, std::int64_t note_id, const AnswerEntry &entry);
Result<std::vector<AnswerEntry>> load_answers(db::Connection &db, std::int64_t note_id);
// Removes every answer of the note with the entry's `asked_ms` and exactly its question.
Status delete_answer(db::Connection &db, std::int64_t note_id, const AnswerEntry &entry);
// An answer as the front end reads it: {"asked_ms", "speaker", "question", "answer", "sources",
// "mode"}, in this order.
OrderedJson write_answer_entry(const AnswerEntry &entry);
// "list_answers": compact JSON array of the note's answers.
Result<std::string> list_answers(db::Connection &db, std::int64_t note_id);

Result<std::int64_t> insert_bookmark(db::Connection &db, std::int64_t note_id, std::int64_t at_ms,
                                     const std::optional<std::string> &label);
Result<std::vector<Bookmark>> load_bookmarks(db::Connection &db, std::int64_t note_id);

} // namespace tessaly::store
