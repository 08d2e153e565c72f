// The passage rules work on trimmed lines and never look at lengths, so a long paragraph stays
// whole; the keyword stems compare characters, not bytes, so non-Latin words are cut alike.
#include "src/knowledge/base/text.h"

#include "src/common/local_time.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tessaly::knowledge {
namespace {

// Compared whole with lower-cased pieces, so an entry must be lower case and hold only letters or
// digits: WordPieces cuts "don't" into "don" and "t", and an entry with an apostrophe would match
// nothing.
constexpr std::array<std::string_view, 56> kStopWords = {
    "a",     "about", "an",     "and",   "are",  "as",   "at",    "be",    "by",    "can",
    "could", "did",   "do",     "does",  "for",  "from", "had",   "has",   "have",  "how",
    "i",     "in",    "is",     "it",    "many", "me",   "much",  "my",    "of",    "on",
    "or",    "our",   "should", "so",    "that", "the",  "their", "there", "these", "they",
    "this",  "to",    "was",    "we",    "were", "what", "when",  "where", "which", "who",
    "why",   "will",  "with",   "would", "you",  "your"};

// Words too common in questions to say what a passage is about.
constexpr std::array<std::string_view, 17> kFillerWords = {
    "any",   "tell",  "time",   "walk",    "give",    "just",     "sort",     "like",      "share",
    "think", "thing", "number", "through", "example", "describe", "question", "experience"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Runs `next` over one splitter until it gives nothing. The items are owned strings, so the result
// does not depend on `text` once this returns.
template <class Next> std::vector<std::string> collect(std::string_view text, Next next) {
  std::vector<std::string> out;
  WordPieces pieces(text);
  while (auto item = next(pieces))
    out.push_back(std::move(*item));
  return out;
}

} // namespace

void close_passage(std::vector<TextPassage> &passages, std::optional<std::uint32_t> page,
                   std::vector<std::string_view> &lines, bool heading) {
  std::vector<std::string_view> words;
  for (std::string_view line : lines)
    for (std::string_view word : text::split_whitespace(line))
      words.push_back(word);
  // Emptied before the early return, so that lines without a word cannot leak into the next
  // passage. The list holds only views, and the characters they point to stay in the caller's
  // text.
  lines.clear();
  if (words.empty()) return;
  passages.push_back({.text = text::join_words(words), .page = page, .heading = heading});
}

std::vector<TextPassage> split_into_passages(std::string_view text, bool headings,
                                             std::optional<std::uint32_t> page) {
  std::vector<TextPassage> passages;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // `<=` allows one last round at the very end, where an empty text or a final newline gives an
  // empty line. That round sets `start` to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    start = end + 1;
    line = text::trim(line);

    if (headings && line.starts_with('#')) {
      // A line of nothing but marks makes the search return npos, and the minimum turns that into
      // the line's length, so `rest` is empty. "## Part two" has 2 marks and the rest " Part two";
      // "#tag" leaves "tag", which has no space in front and stays paragraph text.
      const std::size_t marks = std::min(line.find_first_not_of('#'), line.size());
      std::string_view rest = line.substr(marks);
      if (rest.empty() || rest.front() == ' ') {
        // The paragraph above must be closed first, or its lines would be joined into the heading.
        // A bare "#" adds no passage of its own but still ends that paragraph.
        close_passage(passages, page, lines, false);
        lines.push_back(rest);
        close_passage(passages, page, lines, true);
        continue;
      }
    }
    if (line.empty())
      close_passage(passages, page, lines, false);
    else
      lines.push_back(line);
  }
  // The last paragraph may end with the text rather than with an empty line.
  close_passage(passages, page, lines, false);
  return passages;
}

Result<SearchPassage> passage_from_row(const db::Statement &row) {
  SearchPassage passage;
  store::search::PassageHit &hit = passage.hit;
  TRY(id, row.get<std::int64_t>(0));
  TRY(source, row.get<std::string>(1));
  TRY(text, row.get<std::string>(2));
  TRY(section, row.get<std::optional<std::string>>(3));
  TRY(page, row.get<std::optional<std::int64_t>>(4));
  // Checked in the column's 64-bit form, because the narrowing to 32 bits below would wrap a
  // negative or too large page into a wrong but plausible one.
  if (page && (*page < 0 || *page > std::numeric_limits<std::uint32_t>::max()))
    return fail("Integer {} out of range at index 4", *page);
  TRY(note_id, row.get<std::optional<std::int64_t>>(5));
  TRY(start_ms, row.get<std::optional<std::int64_t>>(6));
  TRY(has_questions, row.get<bool>(7));
  hit.id = id;
  hit.source = std::move(source);
  hit.text = std::move(text);
  hit.section = std::move(section);
  if (page) hit.page = static_cast<std::uint32_t>(*page);
  hit.note_id = note_id;
  hit.start_ms = start_ms;
  passage.document_has_questions = has_questions;
  return passage;
}

std::string format_day_month(std::int64_t ms) {
  // The note title's clock form without its time: "5 Mar, 14:05" gives "5 Mar".
  std::string full = format_local_time(ms);
  // Without a comma the search gives npos, and the minimum keeps the string as it is, an empty one
  // included.
  full.resize(std::min(full.find(','), full.size()));
  return full;
}

// `position_` rests on the start of a character between calls. For "Q3, plan" the first call
// returns "Q3" and stops at the comma; the second steps over the comma and the space, one round
// each, and returns "plan".
std::optional<std::string_view> WordPieces::next() {
  while (position_ < text_.size()) {
    const std::size_t start = position_;
    std::size_t end = start;
    while (end < text_.size()) {
      const text::CodePoint c = text::code_point_at(text_, end);
      if (!text::is_alphanumeric(c.value)) break;
      end += c.length;
    }
    if (end > start) {
      position_ = end;
      return text_.substr(start, end - start);
    }
    // Steps by the separator's full length, so a multi-byte character is not entered halfway. The
    // loop needs this length to be at least 1 to end.
    position_ = start + text::code_point_at(text_, start).length;
  }
  return std::nullopt;
}

std::optional<std::string> keyword_stems_next(WordPieces &pieces) {
  while (auto piece = pieces.next()) {
    const std::string lowered = text::to_lower(*piece);
    if (lowered.empty() || listed(kStopWords, lowered) || listed(kFillerWords, lowered)) continue;
    // Cut only after the list checks, which need whole words: "thing" is skipped as filler, while
    // "things" passes and becomes the stem "thing". "planning" and "planned" both give "plann".
    return std::string(text::substr_chars(lowered, 0, 5));
  }
  return std::nullopt;
}

std::vector<std::string> keyword_stems(std::string_view text) {
  return collect(text, keyword_stems_next);
}

// Filler words are kept here, unlike in the stems, so "time" still becomes a query word. A piece
// holds only letters and digits, so it has no quote mark to escape.
std::optional<std::string> content_words_next(WordPieces &pieces) {
  while (auto piece = pieces.next()) {
    if (listed(kStopWords, text::to_lower(*piece))) continue;
    std::string quoted;
    quoted.reserve(piece->size() + 2);
    quoted += '"';
    quoted += *piece;
    quoted += '"';
    return quoted;
  }
  return std::nullopt;
}

std::vector<std::string> content_words(std::string_view text) {
  return collect(text, content_words_next);
}

bool looks_like_heading(std::string_view text) {
  if (text.empty() || text::split_whitespace(text).size() > 6) return false;
  std::size_t upper = 0;
  for (const text::Char &c : text::chars(text)) {
    if (c.cp == text::kInvalid) continue;
    // Digits, punctuation and letters without case neither reject the text nor count, so a title
    // in a script without capitals is not taken for a heading.
    if (text::is_lowercase(c.cp)) return false;
    upper += text::is_uppercase(c.cp) ? 1 : 0;
  }
  return upper >= 3;
}

std::optional<TextPassage> document_passages_next(DocumentPassages &state) {
  // A loop, because a blank page gives no passages and the next one must be tried. Its number is
  // used up all the same: the pages "A", "" and "B" give passages on pages 1 and 3.
  while (state.position == state.current.size()) {
    if (state.next_text == state.pages.size()) return std::nullopt;
    state.current = split_into_passages(state.pages[state.next_text++], false, state.next_page++);
    state.position = 0;
  }
  // The slot is moved from, which is fine because `position` goes past it at once and it is not
  // read again.
  TextPassage passage = std::move(state.current[state.position++]);
  passage.heading = looks_like_heading(passage.text);
  return passage;
}

float keyword_overlap_boost(std::string_view query, std::string_view passage, float score) {
  const auto passage_stems = keyword_stems(passage);
  // Also guards the division below against zero.
  if (passage_stems.empty()) return score;
  const auto query_stems = keyword_stems(query);
  const auto matches = std::count_if(passage_stems.begin(), passage_stems.end(), [&](auto &s) {
    return std::find(query_stems.begin(), query_stems.end(), s) != query_stems.end();
  });
  // For the passage "Budget review budget plan" and the query "budget 2024", 2 of the 4 stems
  // match, so a score of 0.7 gains 2 * 0.2 / 4 = 0.1 and becomes 0.8.
  return score + static_cast<float>(matches) * 0.2f / static_cast<float>(passage_stems.size());
}

} // namespace tessaly::knowledge
