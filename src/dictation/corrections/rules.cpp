// The rules of learning corrections: see rules.h.
#include "src/dictation/corrections/rules.h"

#include "src/common/files.h"
#include "src/common/unicode_text.h"
#include "src/engine/text/dictionary_rules.h"

#include <algorithm>
#include <array>

namespace tessaly::dictation::corrections {
namespace {

// Finds the few words a user replaced in a pasted text and decides whether the change deserves a
// dictionary entry. compare_edit cuts the edited stretch out of the field's text and
// find_candidate aligns it word by word with the paste. The resulting Candidate then goes through
// worth_asking, which uses the system word list, and proposed_entry turns it into a dictionary
// line. The only shared state is the word list, loaded once and then read without a lock.
constexpr std::array<char32_t, 14> kTrimmed = {U'.', U',', U'!',      U'?',      U';',
                                               U':', U'"', U'\u201C', U'\u201D', U'(',
                                               U')', U'[', U']',      U'\u2026'};

bool trimmed_char(char32_t c) {
  return std::find(kTrimmed.begin(), kTrimmed.end(), c) != kTrimmed.end();
}

// The empty suffix tests the word itself. The rest are cut off without spelling rules: "walked" is
// known through "walk", but "running" leaves "runn" and needs its own line in the list.
constexpr std::array<std::string_view, 7> kSuffixes = {"", "s", "es", "d", "ed", "ing", "ly"};

bool same_words(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  // The form with both ends also compares the lengths, so spans of different size are unequal
  // rather than read past the end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The first missing word of the written form decides; without a list every word is known, and
// an empty list knows none.
bool has_missing_word(std::string_view written, const std::optional<WordSet> &words) {
  if (!words) return false;
  for (const auto word : words_of(written)) {
    if (words->empty()) return true;
    // The list is searched in lower case, so "Walked" at the start of a sentence is still found.
    const std::string lower = text::to_lower(word);
    const bool known = std::any_of(kSuffixes.begin(), kSuffixes.end(), [&](std::string_view s) {
      return std::string_view(lower).ends_with(s) &&
             words->contains(lower.substr(0, lower.size() - s.size()));
    });
    if (!known) return true;
  }
  return false;
}

} // namespace

// The views point into the text given, which must outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
  return text::split_whitespace(text);
}

std::string join_trimmed_words(std::span<const std::string_view> words) {
  const std::string joined = text::join_words(words);
  const auto cs = text::chars(joined);
  std::size_t first = 0;
  std::size_t last = cs.size();
  // Works on whole characters, so a multi-byte quote is removed entirely. Punctuation between
  // words stays: "(hello, world)." gives "hello, world". Words of nothing but punctuation give an
  // empty string, which worth_asking turns down.
  while (first < last && trimmed_char(cs[first].cp))
    ++first;
  while (last > first && trimmed_char(cs[last - 1].cp))
    --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i)
    out += cs[i].bytes;
  return out;
}

std::optional<Candidate> find_candidate(std::span<const std::string_view> pasted,
                                        std::span<const std::string_view> edited) {
  std::size_t i = 0;
  while (i < pasted.size() && i < edited.size() && pasted[i] == edited[i])
    ++i;
  const std::size_t r = pasted.size() - i;
  const std::size_t s = edited.size() - i;
  const auto make = [&](std::size_t k, std::size_t d) {
    return Candidate{.heard = join_trimmed_words(pasted.subspan(i, k)),
                     .written = join_trimmed_words(edited.subspan(i, d))};
  };
  // The shortest replacement wins. In the example k = 1 and d = 1 leave "today" on both sides, so
  // "jon" became "John". If r is 0 the loop does not run and words merely added give no candidate.
  for (std::size_t k = 1; k <= 3 && k <= r; ++k) {
    // With no pasted word left to match behind the change, the whole edited remainder is the new
    // form and must itself be one to three words.
    if (k == r) {
      if (s >= 1 && s <= 3) return make(k, s);
      return std::nullopt;
    }
    for (std::size_t d = 1; d <= 3; ++d) {
      // The first test keeps the unsigned s - d from wrapping; the second makes sure the edited
      // text has enough words for the subspan below. More words may follow the matched tail.
      if (s < d || s - d < r - k) continue;
      if (same_words(edited.subspan(i + d, r - k), pasted.subspan(i + k))) return make(k, d);
    }
  }
  return std::nullopt;
}

std::optional<Candidate> compare_edit(std::string_view start_text, std::size_t start,
                                      std::size_t end, std::string_view current) {
  // Needs start <= end <= start_text.size(), since substr throws for a position past the end.
  const std::string_view before = start_text.substr(0, start);
  const std::string_view after = start_text.substr(end);
  // Without this test the text before and after could match overlapping bytes: "aa" and "aa" both
  // fit "aaa", and the length of the edit below would wrap.
  if (current.size() < before.size() + after.size()) return std::nullopt;
  if (!current.starts_with(before) || !current.ends_with(after)) return std::nullopt;
  const std::string_view edit =
      current.substr(before.size(), current.size() - before.size() - after.size());
  const auto pasted = words_of(start_text.substr(start, end - start));
  const auto edited = words_of(edit);
  return find_candidate(pasted, edited);
}

std::optional<WordSet> read_word_list(const std::filesystem::path &file) {
  const auto content = read_file_bytes(file);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  WordSet words;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const auto line_end = rest.find('\n');
    const std::string_view line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
    // Names are left out, so a word listed only with a capital counts as missing.
    if (!line.empty() && text::is_uppercase(text::first_char(line).cp)) continue;
    words.emplace(line);
  }
  return words;
}

const std::optional<WordSet> &system_words() {
  // A failed read is kept as well: a list installed later is seen only after a restart.
  static const std::optional<WordSet> words = read_word_list("/usr/share/dict/words");
  return words;
}

bool worth_asking(const Candidate &c, const std::optional<WordSet> &words) {
  if (c.heard.empty() || c.written.empty() || c.heard == c.written) return false;
  if (words_of(c.heard).size() > 3 || words_of(c.written).size() > 3) return false;
  // The arrow separates the two halves of a dictionary line, so a written form containing one
  // could not be stored unambiguously.
  if (!engine::is_word_phrase(c.heard) || c.written.find("->") != std::string::npos) return false;
  const bool missing = has_missing_word(c.written, words);
  // A change of case alone is worth a question only when the list lacks the word.
  if (text::to_lower(c.heard) == text::to_lower(c.written)) return missing;
  const auto cs = text::chars(c.written);
  // A capital that opened the heard form says nothing about the new one, so that position is
  // skipped: "Jon" to "John" depends on the word list, while "jon" to "John" is accepted for its
  // capital.
  const std::size_t from = text::is_capital(text::first_char(c.heard).cp) ? 1 : 0;
  for (std::size_t i = from; i < cs.size(); ++i) {
    const char32_t ch = cs[i].cp;
    if (text::is_capital(ch)) return true;
    // A plain letter, accented ones included, is no reason to ask by itself.
    const bool letter = (ch >= U'a' && ch <= U'z') || (ch >= 0xAA && text::is_alphabetic(ch));
    if (letter || text::is_whitespace(ch)) continue;
    return true; // a digit, punctuation, an apostrophe or hyphen, a symbol
  }
  return missing;
}

std::string proposed_entry(const Candidate &c) {
  // Equal keys mean that the written form alone is enough as a term. Otherwise "Jon" and "John"
  // give "jon -> John".
  if (engine::dictionary_key(c.heard) == engine::dictionary_key(c.written)) return c.written;
  return text::to_lower(c.heard) + " -> " + c.written;
}

} // namespace tessaly::dictation::corrections
