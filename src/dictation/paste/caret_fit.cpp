// Chinese, Japanese and full-width text runs on without spaces, so neither side of such a
// character wants one.
#include "src/dictation/paste/caret_fit.h"

#include "src/common/unicode_text.h"
#include "src/store/notes/markdown.h"

#include <algorithm>
#include <array>

namespace tessaly::dictation {
namespace {

// Decides how dictated text joins what stands before the caret. fit_to_caret judges the space from
// the very last character, but the lower-casing from the last line with its trailing white space
// removed. After "hello " no space is added, yet the first word may still be lowered. Nothing is
// stored between calls, and text whose surroundings are unknown passes through unchanged.
bool runs_on(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Needs at least one character, which fit_to_caret ensures by returning early on empty text.
bool wants_space_after(const std::vector<text::Char> &before) {
  const char32_t last = before.back().cp;
  if (last == U'"' || last == U'\'') {
    // A straight quote opens or closes depending on what precedes it: in `said "yes"` it closes
    // and wants a space, after a blank or an opening bracket it opens and wants none. A lone quote
    // counts as opening.
    if (before.size() < 2) return false;
    const char32_t prev = before[before.size() - 2].cp;
    return !(text::is_whitespace(prev) || prev == U'(' || prev == U'[' || prev == U'{');
  }
  if (text::is_alphanumeric(last)) return !runs_on(last);
  constexpr std::u32string_view kClosers = U".,!?;:)]}\u201D\u2019";
  return kClosers.find(last) != std::u32string_view::npos;
}

std::string_view last_line_trimmed(std::string_view before) {
  // Only the current line matters: after a line break the result is empty and a new sentence may
  // keep its capital.
  if (const auto feed = before.rfind('\n'); feed != std::string_view::npos)
    before.remove_prefix(feed + 1);
  while (!before.empty()) {
    const auto cs = text::chars(before);
    if (!text::is_whitespace(cs.back().cp)) break;
    before.remove_suffix(cs.back().bytes.size());
  }
  return before;
}

bool first_word_continues(std::string_view text) {
  std::string_view word = text;
  for (const auto &c : text::chars(text))
    if (text::is_whitespace(c.cp)) {
      // The offset works because each character's bytes are a view into the text itself.
      word = text.substr(0, static_cast<std::size_t>(c.bytes.data() - text.data()));
      break;
    }
  auto cs = text::chars(word);
  // Punctuation behind the word goes, so "And," is looked up as "and".
  while (!cs.empty() && !text::is_alphanumeric(cs.back().cp))
    cs.pop_back();
  std::string bare;
  for (const auto &c : cs)
    bare.append(c.bytes);
  return is_continuation_word(text::to_lower(bare));
}

} // namespace

bool is_continuation_word(std::string_view lowered_word) {
  return store::is_continuation_word(lowered_word);
}

FittedText fit_to_caret(const std::optional<std::string> &before, std::string text,
                        bool is_snippet) {
  if (!before || before->empty()) return {.needs_space = false, .text = std::move(text)};
  const auto before_chars = text::chars(*before);
  bool space = wants_space_after(before_chars);
  // The dictated text may bring its own white space or begin with a character that takes no space
  // before it.
  if (space && !text.empty()) {
    const char32_t first = text::first_char(text).cp;
    if (text::is_whitespace(first) || runs_on(first)) space = false;
  }
  const std::string_view line = last_line_trimmed(*before);
  if (!is_snippet && !line.empty()) {
    const char32_t end = text::chars(line).back().cp;
    // These endings count as a finished sentence before the store's own punctuation test is asked.
    const bool full_stop = end == 0x3002 || end == 0xFF01 || end == 0xFF1F;
    if (!full_stop && store::lacks_end_punctuation(line) && first_word_continues(text))
      text = text::lower_first(text);
  }
  return {.needs_space = space, .text = std::move(text)};
}

std::string app_display_name(std::string_view executable) {
  if (executable.ends_with(".exe")) executable.remove_suffix(4);
  return text::upper_first(executable);
}

} // namespace tessaly::dictation
