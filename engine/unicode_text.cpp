// Character classes come from utf8proc's general categories. Two Unicode properties that
// utf8proc does not carry are rebuilt from them: Alphabetic (letters, letter numbers, spacing
// marks, and non-spacing marks of combining class 0, which is where vowel signs sit) and the
// Other_Lowercase / Other_Uppercase additions to Ll and Lu (modifier letters, circled and Roman
// letters). Lowercasing adds the two context-free multi-character rules and final sigma;
// uppercasing adds the ligatures and sharp s.
#include "engine/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tessaly::engine::text {
namespace {

// Both ends belong to the range, so a single code point is written with first equal to last.
struct Range {
  char32_t first, last;
};

constexpr std::array<Range, 20> kOtherLowercase = {{
    {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
    {0x0345, 0x0345}, {0x037A, 0x037A}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF},
    {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2170, 0x217F}, {0x24D0, 0x24E9},
    {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D}, {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F},
}};

constexpr std::array<Range, 5> kOtherUppercase = {{
    {0x2160, 0x216F},
    {0x24B6, 0x24CF},
    {0x1F130, 0x1F149},
    {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
}};

// A linear scan over inclusive ranges, so the tables may stand in any order: U+2170 and U+217F
// both match {0x2170, 0x217F}.
template <std::size_t N> bool in_ranges(const std::array<Range, N> &ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const Range &r) { return c >= r.first && c <= r.last; });
}

// kInvalid would turn negative in utf8proc's signed type. Answering "unassigned" here gives
// invalid bytes no class in the tests built on this one.
utf8proc_category_t category(char32_t c) {
  if (c == kInvalid) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Four bytes hold the longest UTF-8 sequence. Callers must deal with kInvalid first: it encodes to
// no bytes, and the original byte would be lost.
void append_cp(std::string &out, char32_t c) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
}

struct Special {
  char32_t c;
  std::u32string_view mapped;
};

constexpr std::array<Special, 9> kSpecialUpper = {{
    {0x00DF, U"SS"},
    {0x0149, U"\u02BCN"},
    {0xFB00, U"FF"},
    {0xFB01, U"FI"},
    {0xFB02, U"FL"},
    {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},
    {0xFB05, U"ST"},
    {0xFB06, U"ST"},
}};

// Titlecase letters are neither lowercase nor uppercase by the tests below, so they are asked for
// separately.
bool is_cased(char32_t c) {
  return is_lowercase(c) || is_uppercase(c) || category(c) == UTF8PROC_CATEGORY_LT;
}

// A modifier letter such as U+02B0 is both cased and case-ignorable. is_final_sigma asks this
// question first, so such a letter is skipped and decides nothing.
bool is_case_ignorable(char32_t c) {
  switch (category(c)) {
  case UTF8PROC_CATEGORY_MN:
  case UTF8PROC_CATEGORY_ME:
  case UTF8PROC_CATEGORY_CF:
  case UTF8PROC_CATEGORY_LM:
  case UTF8PROC_CATEGORY_SK: return true;
  default: return c == '\'' || c == '.' || c == ':' || c == 0x00B7 || c == 0x2019;
  }
}

// Capital sigma ends a word when a cased letter comes before it and none after it (case-ignorable
// characters skipped both ways).
bool is_final_sigma(const std::vector<Char> &cs, std::size_t i) {
  // Walks back to the nearest character that is not case-ignorable, which alone decides. In "ΣΟΣ"
  // the first sigma finds nothing before it and is not final, while the last one finds Ο.
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (is_case_ignorable(cs[j].cp)) continue;
    before = is_cased(cs[j].cp);
    break;
  }
  if (!before) return false;
  // The first character that counts decides: a space ends the word, but in "ΑΣ'Α" the apostrophe
  // is skipped and the second Α keeps the sigma from being final.
  for (std::size_t k = i + 1; k < cs.size(); ++k) {
    if (is_case_ignorable(cs[k].cp)) continue;
    return !is_cased(cs[k].cp);
  }
  // Nothing but case-ignorable characters, or nothing at all, follows.
  return true;
}

} // namespace

// Each Char's bytes are a view into `text`, so the caller's buffer must outlive the result. Put
// end to end, the views give the text back.
std::vector<Char> chars(std::string_view text) {
  std::vector<Char> out;
  // Each Char takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Stepping a single byte keeps the loop moving and gives the next byte a fresh try: E2 82 41
    // yields two invalid Chars and then "A".
    if (n <= 0) {
      out.push_back({kInvalid, text.substr(i, 1)});
      ++i;
    } else {
      out.push_back({static_cast<char32_t>(cp), text.substr(i, static_cast<std::size_t>(n))});
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

// Counts code points, not visible characters: "e" followed by U+0301 is 2.
std::size_t char_count(std::string_view text) {
  return chars(text).size();
}

Char first_char(std::string_view text) {
  if (text.empty()) return {};
  const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
  utf8proc_int32_t cp = 0;
  // No UTF-8 sequence is longer than four bytes, so the rest of the text need not be offered.
  const auto n = utf8proc_iterate(
      p, static_cast<utf8proc_ssize_t>(std::min<std::size_t>(text.size(), 4)), &cp);
  if (n <= 0) return {kInvalid, text.substr(0, 1)};
  return {static_cast<char32_t>(cp), text.substr(0, static_cast<std::size_t>(n))};
}

// Listed by hand because tab and line feed are control characters, not space separators, by
// category. U+200B lies just past the U+2000 range and does not split words.
bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_alphabetic(char32_t c) {
  if (c == kInvalid) return false;
  switch (category(c)) {
  case UTF8PROC_CATEGORY_LU:
  case UTF8PROC_CATEGORY_LL:
  case UTF8PROC_CATEGORY_LT:
  case UTF8PROC_CATEGORY_LM:
  case UTF8PROC_CATEGORY_LO:
  case UTF8PROC_CATEGORY_NL:
  case UTF8PROC_CATEGORY_MC: return true;
  // The class separates vowel signs from accents: U+0941 has class 0 and counts, U+0301 has class
  // 230 and does not.
  case UTF8PROC_CATEGORY_MN:
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class == 0;
  // Circled letters are symbols by category, so only the tables make U+24D0 alphabetic.
  default: return in_ranges(kOtherLowercase, c) || in_ranges(kOtherUppercase, c);
  }
}

bool is_numeric(char32_t c) {
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

// Small Roman numerals such as U+2170 are letter numbers by category and get their case from the
// table alone.
bool is_lowercase(char32_t c) {
  return category(c) == UTF8PROC_CATEGORY_LL || in_ranges(kOtherLowercase, c);
}

bool is_uppercase(char32_t c) {
  return category(c) == UTF8PROC_CATEGORY_LU || in_ranges(kOtherUppercase, c);
}

bool is_ascii_upper(char32_t c) {
  return c >= 'A' && c <= 'Z';
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
// kInvalid passes the numeric bound, but is_uppercase then rejects it.
bool is_capital(char32_t c) {
  return is_ascii_upper(c) || (c >= 0xC0 && is_uppercase(c));
}

bool has_alphanumeric(std::string_view text) {
  const auto cs = chars(text);
  return std::any_of(cs.begin(), cs.end(), [](const Char &c) { return is_alphanumeric(c.cp); });
}

// One Char has no neighbours to look at, so a capital sigma becomes the ordinary small one here.
// Only to_lower applies the final form.
void append_lower(std::string &out, const Char &c) {
  if (c.cp == kInvalid) {
    out.append(c.bytes);
  } else if (c.cp == 0x0130) {
    out.append("i\u0307");
  } else {
    append_cp(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.cp))));
  }
}

void append_upper(std::string &out, const Char &c) {
  if (c.cp == kInvalid) {
    out.append(c.bytes);
    return;
  }
  for (const auto &special : kSpecialUpper) {
    if (special.c == c.cp) {
      for (char32_t m : special.mapped)
        append_cp(out, m);
      // Returning here keeps the single-character mapping from being appended as well.
      return;
    }
  }
  append_cp(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c.cp))));
}

std::string to_lower(std::string_view text) {
  const auto cs = chars(text);
  std::string out;
  // Only an estimate: U+0130 takes two bytes and its lower form three.
  out.reserve(text.size());
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (cs[i].cp == 0x03A3)
      out.append(is_final_sigma(cs, i) ? "\u03C2" : "\u03C3");
    else
      append_lower(out, cs[i]);
  }
  return out;
}

namespace {
// The tail is cut by the first character's source length, not by that of its mapping, so "ßa"
// becomes "SSa". An empty text gives an empty string.
std::string map_first(std::string_view text, void (*append)(std::string&, const Char&)) {
  const Char first = first_char(text);
  std::string out;
  append(out, first);
  out.append(text.substr(first.bytes.size()));
  return out;
}
} // namespace

std::string lower_first(std::string_view text) { return map_first(text, append_lower); }
std::string upper_first(std::string_view text) { return map_first(text, append_upper); }

// The words are views into `text`. npos in `start` means that no word is open, so a run of spaces
// adds no empty words: " a  b" gives "a" from offset 1 and "b" from offset 4.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  for (const Char &c : chars(text)) {
    if (is_whitespace(c.cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.bytes.size();
  }
  // The last word has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim(std::string_view text) {
  const auto cs = chars(text);
  std::size_t begin = 0, end = cs.size();
  while (begin < end && is_whitespace(cs[begin].cp))
    ++begin;
  while (end > begin && is_whitespace(cs[end - 1].cp))
    --end;
  // With nothing left, cs[end - 1] below could index before the start.
  if (begin == end) return text.substr(0, 0);
  // The Char views point into `text`, so subtracting the pointers gives byte offsets.
  const auto from = static_cast<std::size_t>(cs[begin].bytes.data() - text.data());
  const auto to =
      static_cast<std::size_t>(cs[end - 1].bytes.data() - text.data()) + cs[end - 1].bytes.size();
  return text.substr(from, to - from);
}

namespace {
template <class Words> std::string join_any(const Words &words) {
  std::string out;
  bool first = true;
  for (const auto &word : words) {
    // A flag rather than a test for empty output, so that an empty first word keeps its separator:
    // "" and "a" give " a".
    if (!first) out += ' ';
    out.append(word);
    first = false;
  }
  return out;
}
} // namespace

std::string join_words(std::span<const std::string_view> words) {
  return join_any(words);
}
std::string join_words(std::span<const std::string> words) {
  return join_any(words);
}

} // namespace tessaly::engine::text
