// Small text operations of the knowledge base that live with dictation: an imported document
// cut into passages, a row of the passage queries read into the search's record, the short
// local date in a meeting document's name, and the keyword bonus of a passage's score. Plain
// functions on the caller's thread.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"
#include "src/store/search/knowledge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation {

struct TextPassage {
  std::string text{}; // the words joined by single spaces; never empty
  std::optional<std::uint32_t> page{};
  bool heading = false;
  bool operator==(const TextPassage &) const = default;
};

// Paragraphs (lines up to an empty line) become passages; with `headings`, a line of "#"
// marks and a space ("# Title", "## Part two") is a passage of its own. A paragraph is never
// cut by length. Every passage carries `page`.
std::vector<TextPassage> split_into_passages(std::string_view text, bool headings,
                                             std::optional<std::uint32_t> page);
// Adds the collected lines as one passage when they hold a word, and empties them.
void close_passage(std::vector<TextPassage> &passages, std::optional<std::uint32_t> page,
                   std::vector<std::string_view> &lines, bool heading);

// The search's hit record with what the ranking adds to it; the ranking fields start empty.
struct SearchPassage {
  search::PassageHit hit{}; // score 0
  std::optional<float> question_score{};
  std::optional<float> similarity{};
  bool strong_match = false;
  bool document_has_questions = false;
  bool operator==(const SearchPassage &) const = default;
};

// The eight columns of the passage queries, in order: chunk id, document name, passage text,
// section, page, note id, start ms, whether the document has questions. The first column that
// does not read as its type gives the database's error.
Result<SearchPassage> passage_from_row(const db::Statement &row);

// "5 Mar": the local day of the month and the English month; empty for an instant the
// calendar cannot hold.
std::string format_day_month(std::int64_t ms);

// The words of a text for keyword matching: lower-cased runs of letters and digits, without
// stop words and filler words, each cut to its first five characters.
std::vector<std::string> keyword_stems(std::string_view text);

// `score` plus up to 0.2: 0.2 times the share of the passage's keyword stems (repeats counted)
// that the query holds too. A passage without any stem keeps its score.
float keyword_overlap_boost(std::string_view query, std::string_view passage, float score);

} // namespace tessaly::dictation
