// Headings are judged by their words (a question mark, or a question opener and four words);
// follow-up questions are cut at the first question mark close after the marker, so a marker
// that runs into ordinary prose gives nothing.
#include "src/knowledge/base/questions.h"

#include "src/common/unicode_text.h"

#include <array>

namespace tessaly::knowledge {
namespace {

constexpr std::array<std::string_view, 20> kQuestionOpeners = {
    "what",      "how",       "why",     "who",     "when",     "where",   "which",
    "tell me",   "describe",  "walk me", "talk me", "give me",  "explain", "can you",
    "could you", "would you", "do you",  "did you", "have you", "are you"};

// Searched for in text lowered by ascii_lower, so an entry containing a capital would never be
// found.
constexpr std::array<std::string_view, 2> kFollowUpMarkers = {"follow-up:", "follow up:"};
// Past this many bytes after a marker a question mark belongs to something else.
constexpr std::size_t kFollowUpReach = 299;

bool is_letter(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters: 'Q' (0x51) becomes 'q' (0x71), while
  // '@' and '[' land just outside a to z.
  return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || text::is_alphabetic(c);
}

// The text from its first letter on.
std::string_view from_first_letter(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = text::code_point_at(text, at);
    if (is_letter(c.value)) break;
    at += c.length;
  }
  return text.substr(at);
}

// Walks whole characters from the end and subtracts their byte lengths, so the cut never falls
// inside a multi-byte character.
std::string_view drop_trailing(std::string_view text, auto drops) {
  const auto characters = text::chars(text);
  std::size_t end = text.size();
  for (auto it = characters.rbegin(); it != characters.rend() && drops(it->cp); ++it)
    end -= it->bytes.size();
  return text.substr(0, end);
}

// "Q12. How do refunds work?" asks "How do refunds work?"; "Q&A" stays as it is.
std::string_view heading_candidate(std::string_view section) {
  std::string_view candidate = from_first_letter(section);
  // A digit must follow the Q: the second pass then skips "12. " as non-letters. A bare "Q12"
  // leaves an empty candidate, which is_heading_question turns down.
  if (candidate.size() >= 2 && (candidate[0] == 'Q' || candidate[0] == 'q') &&
      candidate[1] >= '0' && candidate[1] <= '9')
    candidate = from_first_letter(candidate.substr(1));
  return drop_trailing(candidate, [](char32_t c) { return text::is_whitespace(c) || c == '*'; });
}

bool opens_question(std::string_view lowered) {
  for (std::string_view opener : kQuestionOpeners) {
    if (!lowered.starts_with(opener)) continue;
    if (lowered.size() == opener.size()) return true;
    // The opener must end at a word boundary: "whatever" fails on its 'e', "what's" passes on its
    // apostrophe. The equal-length case returned above, so there is a character to read here.
    if (!text::is_alphanumeric(text::code_point_at(lowered, opener.size()).value)) return true;
  }
  return false;
}

bool is_heading_question(std::string_view candidate) {
  if (candidate.empty()) return false;
  if (candidate.back() == '?') return true;
  // "How do refunds work" has four words and counts; "How refunds work" has three and does not.
  return opens_question(text::to_lower(candidate)) && text::count_words(candidate) >= 4;
}

bool is_quote_or_space(char32_t c) {
  return text::is_whitespace(c) || c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u201D' ||
         c == U'\u2018' || c == U'\u2019' || c == U'*';
}

std::string_view trim_quotes(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = text::code_point_at(text, at);
    if (!is_quote_or_space(c.value)) break;
    at += c.length;
  }
  return drop_trailing(text.substr(at), is_quote_or_space);
}

} // namespace

std::vector<std::string> passage_questions(const std::optional<std::string> &section,
                                           std::string_view text) {
  std::vector<std::string> questions;
  if (section) {
    const std::string_view candidate = heading_candidate(*section);
    if (is_heading_question(candidate)) questions.emplace_back(candidate);
  }
  // Lowering only ASCII letters keeps byte offsets the same, so a position found here can cut the
  // original text, which keeps its capitals.
  const std::string lowered = text::ascii_lower(text);
  for (std::string_view marker : kFollowUpMarkers) {
    // The search resumes after the marker, not after the question, so two markers ahead of one
    // question mark give two overlapping questions.
    for (std::size_t at = lowered.find(marker); at != std::string::npos;
         at = lowered.find(marker, at + marker.size())) {
      const std::string_view after = text.substr(at + marker.size());
      const std::size_t mark = after.find('?');
      // The offset counts bytes: a mark at 299 is kept, one at 300 is skipped, and the search goes
      // on.
      if (mark == std::string_view::npos || mark > kFollowUpReach) continue;
      questions.emplace_back(trim_quotes(after.substr(0, mark + 1)));
    }
  }
  return questions;
}

Status extract_passage_questions(db::Connection &db, std::int64_t chunk_id, std::int64_t doc_id,
                                 const std::optional<std::string> &section, std::string_view text) {
  // No vector is written, so fill_question_vectors finds these rows by their null vector. A failed
  // insert returns at once; earlier ones are undone only by a transaction of the caller.
  for (const std::string &question : passage_questions(section, text))
    TRY_VOID(db.execute("INSERT INTO questions (chunk_id, doc_id, text) VALUES (?1, ?2, ?3)",
                        chunk_id, doc_id, question));
  return {};
}

} // namespace tessaly::knowledge
