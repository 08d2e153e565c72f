// Small text operations of the knowledge base: an imported document
// cut into passages (at once, or page by page with a heading mark), a row of the passage
// queries read into the search's record, the short local date in a meeting document's name,
// the words of a full-text query, and the keyword bonus of a passage's score. Plain functions
// and step-by-step iterators on the caller's thread.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"
#include "src/store/search/knowledge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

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
  store::search::PassageHit hit{}; // score 0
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

// The pieces of a text, one at a time: the runs between characters that are neither a letter
// nor a digit (a byte that is not UTF-8 cuts too); empty pieces are skipped. The text must
// outlive the splitter.
class WordPieces {
public:
  explicit WordPieces(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next();

private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// The next keyword stem: a piece lower-cased, stop words and filler words skipped, cut to its
// first five characters. Nothing once the text is used up.
std::optional<std::string> keyword_stems_next(WordPieces &pieces);
// The words of a text for keyword matching: every stem above, in order.
std::vector<std::string> keyword_stems(std::string_view text);

// The next word of a full-text query: a piece that is not a stop word, as written (its case
// kept) between double quotes, so no word is read as query syntax.
std::optional<std::string> content_words_next(WordPieces &pieces);
std::vector<std::string> content_words(std::string_view text);

// A passage that reads as a heading: at most 6 words, at least 3 uppercase letters and no
// lowercase one ("KEY RESULTS 2024", not "Q3" nor "Key Results").
bool looks_like_heading(std::string_view text);

// The passages of an imported document, one at a time, page by page: each page's paragraphs
// (no "#" headings), tagged with the page's number, with the heading mark above. `next_page`
// is the number of the first page to the caller's choice.
struct DocumentPassages {
  std::vector<std::string> pages{};
  std::uint32_t next_page = 1;
  std::size_t next_text = 0; // the page text read next
  std::vector<TextPassage> current{};
  std::size_t position = 0; // in `current`
};
std::optional<TextPassage> document_passages_next(DocumentPassages &state);

// `score` plus up to 0.2: 0.2 times the share of the passage's keyword stems (repeats counted)
// that the query holds too. A passage without any stem keeps its score.
float keyword_overlap_boost(std::string_view query, std::string_view passage, float score);

} // namespace tessaly::knowledge
