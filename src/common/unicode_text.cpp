// Character classes come from utf8proc's general categories. Two Unicode properties that
// utf8proc does not carry are rebuilt from them: Alphabetic (letters, letter numbers, spacing
// marks, non-spacing marks of combining class 0, which is where vowel signs sit, and the vowel
// points of Hebrew, Arabic and Syriac) and the Other_Lowercase / Other_Uppercase additions to
// Ll and Lu (modifier letters, circled and Roman letters). Lowercasing adds the two context-free
// multi-character rules and final sigma; uppercasing adds the ligatures and sharp s.
#include "src/common/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tessaly::text {
namespace {

// Both ends belong to the range.
struct Range {
  char32_t first, last;
};

// Characters that count as lowercase though their category is not Ll. The circled letters at
// 0x24D0, for instance, are symbols by category.
constexpr std::array<Range, 20> kOtherLowercase = {{
    {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
    {0x0345, 0x0345}, {0x037A, 0x037A}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF},
    {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2170, 0x217F}, {0x24D0, 0x24E9},
    {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D}, {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F},
}};

// The same for uppercase: Roman numerals, then circled, squared and similar letters.
constexpr std::array<Range, 5> kOtherUppercase = {{
    {0x2160, 0x216F},
    {0x24B6, 0x24CF},
    {0x1F130, 0x1F149},
    {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
}};

// Vowel points that spell Hebrew, Arabic and Syriac words although they sit in non-zero
// combining classes; and the zero-class marks that only select a glyph form.
constexpr std::array<Range, 15> kPointsAlphabetic = {{
    {0x05B0, 0x05BD},
    {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},
    {0x0610, 0x061A},
    {0x064B, 0x0657},
    {0x0659, 0x065F},
    {0x0670, 0x0670},
    {0x06D6, 0x06DC},
    {0x06E1, 0x06E4},
    {0x06E7, 0x06E8},
    {0x06ED, 0x06ED},
    {0x0711, 0x0711},
    {0x0730, 0x073F},
}};

// Looked up before the combining class, because the class 0 rule in is_alphabetic would otherwise
// take these marks for letters.
constexpr std::array<Range, 4> kMarksNotAlphabetic = {{
    {0x034F, 0x034F},
    {0x180B, 0x180D},
    {0xFE00, 0xFE0F},
    {0xE0100, 0xE01EF},
}};

template <std::size_t N> bool in_ranges(const std::array<Range, N> &ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const Range &r) { return c >= r.first && c <= r.last; });
}

// kInvalid stands for a byte that did not decode. It is answered here as unassigned and never
// reaches the library's tables.
utf8proc_category_t category(char32_t c) {
  if (c == kInvalid) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Four bytes are the longest UTF-8 form. Callers write an undecodable character's raw bytes
// themselves and do not pass kInvalid here.
void append_cp(std::string &out, char32_t c) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
}

struct Special {
  char32_t c;
  std::u32string_view mapped;
};

// Uppercase forms that need more than one character, which utf8proc_toupper cannot return because
// it maps one code point to one.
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

bool is_cased(char32_t c) {
  return is_lowercase(c) || is_uppercase(c) || category(c) == UTF8PROC_CATEGORY_LT;
}

// Characters that do not interrupt a word when looking for its last letter: marks, format
// characters, modifiers, and some punctuation such as the apostrophe and the full stop.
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
  std::size_t j = i;
  bool before = false;
  // The ignorable test comes first, because a modifier letter can be both cased and ignorable and
  // has to be skipped.
  while (j > 0) {
    --j;
    if (is_case_ignorable(cs[j].cp)) continue;
    before = is_cased(cs[j].cp);
    break;
  }
  // A sigma with no letter before it, such as one standing alone, keeps the ordinary form.
  if (!before) return false;
  // The first character that is not ignorable decides. In "ΑΣ." the full stop is skipped and the
  // text ends, so the sigma is final; in "ΑΣ.Β" the Β makes it an ordinary one.
  for (std::size_t k = i + 1; k < cs.size(); ++k) {
    if (is_case_ignorable(cs[k].cp)) continue;
    return !is_cased(cs[k].cp);
  }
  return true;
}

} // namespace

// Splits text into characters, each with its code point and a view of its bytes in the input. The
// views cover the input without gaps, which split_whitespace and trim use to get back to byte
// offsets, and they are valid only as long as the input is.
std::vector<Char> chars(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      // Consumes a single byte, so decoding picks up again at the next valid character and the bad
      // byte can be copied out unchanged.
      out.push_back({kInvalid, text.substr(i, 1)});
      ++i;
    } else {
      out.push_back({static_cast<char32_t>(cp), text.substr(i, static_cast<std::size_t>(n))});
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

// Counts code points, so an accent written as its own code point counts too, as does each
// undecodable byte.
std::size_t char_count(std::string_view text) {
  return chars(text).size();
}

Char first_char(std::string_view text) {
  if (text.empty()) return {};
  const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
  utf8proc_int32_t cp = 0;
  // No UTF-8 character is longer than four bytes, so a long text costs no more than a short one.
  const auto n = utf8proc_iterate(
      p, static_cast<utf8proc_ssize_t>(std::min<std::size_t>(text.size(), 4)), &cp);
  if (n <= 0) return {kInvalid, text.substr(0, 1)};
  return {static_cast<char32_t>(cp), text.substr(0, static_cast<std::size_t>(n))};
}

// Takes in the no-break space 0xA0 but not the zero-width space 0x200B, which lies just past the
// 0x2000 to 0x200A range.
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
  // A non-spacing mark is decided in order: glyph selectors are refused, listed vowel points
  // accepted, and the rest accepted only with combining class 0. The acute accent 0x0301 has class
  // 230 and is refused.
  case UTF8PROC_CATEGORY_MN:
    if (in_ranges(kMarksNotAlphabetic, c)) return false;
    return in_ranges(kPointsAlphabetic, c) ||
           utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class == 0;
  // Circled letters are symbols by category and are recognised here through the two tables.
  default: return in_ranges(kOtherLowercase, c) || in_ranges(kOtherUppercase, c);
  }
}

// Wider than the decimal digits: fractions such as ½ and Roman numerals count as well.
bool is_numeric(char32_t c) {
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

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
// Ideographs alone; kana such as 0x3042 and Hangul lie outside these ranges.
bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Below 0xC0 the only capitals are A to Z, so the bound merely spares a table lookup. Title-case
// letters such as 0x01C5 are not capitals here.
bool is_capital(char32_t c) {
  return is_ascii_upper(c) || (c >= 0xC0 && is_uppercase(c));
}

bool has_alphanumeric(std::string_view text) {
  const auto cs = chars(text);
  return std::any_of(cs.begin(), cs.end(), [](const Char &c) { return is_alphanumeric(c.cp); });
}

// Sees one character without its neighbours, so a capital sigma becomes the ordinary σ here;
// to_lower handles the final form before calling this.
void append_lower(std::string &out, const Char &c) {
  if (c.cp == kInvalid) {
    out.append(c.bytes);
  } else if (c.cp == 0x0130) {
    // The dotted capital İ becomes i followed by a combining dot, two code points that a
    // one-to-one mapping cannot give.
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
  // The table is searched first, since the library's mapping cannot expand a character: ß comes
  // out as SS.
  for (const auto &special : kSpecialUpper) {
    if (special.c == c.cp) {
      for (char32_t m : special.mapped)
        append_cp(out, m);
      return;
    }
  }
  append_cp(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c.cp))));
}

std::string to_lower(std::string_view text) {
  const auto cs = chars(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cs.size(); ++i) {
    // The one letter whose lowercase depends on its place: "ΟΔΟΣ" ends in ς, while a sigma inside
    // a word becomes σ.
    if (cs[i].cp == 0x03A3)
      out.append(is_final_sigma(cs, i) ? "\u03C2" : "\u03C3");
    else
      append_lower(out, cs[i]);
  }
  return out;
}

// Decomposes each character and drops the non-spacing marks, so é becomes e plus 0x0301 and then
// e. Marks that stand alone in the input go too. Nothing is composed again, so a Hangul syllable
// comes out as its separate jamo, and ø stays because it has no decomposition.
std::string strip_accents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Char &c : chars(text)) {
    // ASCII has nothing to decompose, and bytes that did not decode are kept as they are.
    if (c.cp < 0x80 || c.cp == kInvalid) {
      out.append(c.bytes);
      continue;
    }
    std::array<utf8proc_int32_t, 16> parts{};
    const utf8proc_ssize_t n = utf8proc_decompose_char(
        static_cast<utf8proc_int32_t>(c.cp), parts.data(),
        static_cast<utf8proc_ssize_t>(parts.size()), UTF8PROC_DECOMPOSE, nullptr);
    // The call reports the length it needs even when that exceeds the buffer, so a larger n means
    // the parts are incomplete and the character is kept whole.
    if (n < 0 || static_cast<std::size_t>(n) > parts.size()) {
      out.append(c.bytes);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      const auto part = static_cast<char32_t>(parts[static_cast<std::size_t>(i)]);
      if (category(part) != UTF8PROC_CATEGORY_MN) append_cp(out, part);
    }
  }
  return out;
}

namespace {
bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
} // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The query must already be lowered, as only the text is lowered here. An empty query is found in
// any text.
bool lower_contains(std::string_view text, std::string_view lowered_query) {
  if (!is_ascii(text)) return to_lower(text).find(lowered_query) != std::string::npos;
  // Lower-casing ASCII maps A-Z alone and keeps the length. A query with other bytes than ASCII
  // never matches: its first such byte equals no lowered ASCII byte.
  if (lowered_query.size() > text.size()) return false;
  // Compares in place and so needs no lowered copy. For "Hello World" and "lo w" the match is at i
  // = 3.
  for (std::size_t i = 0; i + lowered_query.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < lowered_query.size() && ascii_lower(text[i + j]) == lowered_query[j])
      ++j;
    if (j == lowered_query.size()) return true;
  }
  return false;
}

namespace {
// Changes the first character and copies the rest byte for byte. The result can be longer than the
// input: upper_first turns "ßa" into "SSa".
std::string map_first(std::string_view text, void (*append)(std::string &, const Char &)) {
  const Char first = first_char(text);
  std::string out;
  append(out, first);
  out.append(text.substr(first.bytes.size()));
  return out;
}
} // namespace

std::string lower_first(std::string_view text) {
  return map_first(text, append_lower);
}
std::string upper_first(std::string_view text) {
  return map_first(text, append_upper);
}

// The words are views into the text, so the text must outlive them. In "a  b" the word a ends at
// offset 1, the second space finds no open word and adds nothing, and b starts at 3 and is added
// after the loop.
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
    // Moves by bytes, not characters, since start and i are offsets into the text.
    i += c.bytes.size();
  }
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
  // Nothing but white space, or nothing at all: returning here keeps cs[begin] below from reading
  // past the end.
  if (begin == end) return text.substr(0, 0);
  // Each character's view points into the text, so subtracting the addresses gives its byte
  // offset.
  const auto from = static_cast<std::size_t>(cs[begin].bytes.data() - text.data());
  const auto to =
      static_cast<std::size_t>(cs[end - 1].bytes.data() - text.data()) + cs[end - 1].bytes.size();
  return text.substr(from, to - from);
}

namespace {
// Shared by both public overloads; the space goes before every word but the first, so none trails.
template <class Words> std::string join_any(const Words &words) {
  std::string out;
  bool first = true;
  for (const auto &word : words) {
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

// pos must not lie beyond the end, or the remaining length would wrap. An undecodable byte gives
// U+FFFD with length 1, so a loop that adds the length always moves on.
CodePoint code_point_at(std::string_view text, std::size_t pos) {
  utf8proc_int32_t value = 0;
  const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data() + pos);
  const auto length =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &value);
  if (length <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(value), static_cast<std::size_t>(length)};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII, most of what is checked, needs no decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    utf8proc_int32_t value = 0;
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data() + pos);
    const auto length =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &value);
    // Stops at the first bad sequence; an empty text is valid.
    if (length <= 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    utf8proc_int32_t value = 0;
    const auto *at = reinterpret_cast<const utf8proc_uint8_t *>(bytes.data() + pos);
    const auto length =
        utf8proc_iterate(at, static_cast<utf8proc_ssize_t>(bytes.size() - pos), &value);
    if (length <= 0) {
      // One U+FFFD replaces each bad byte, not each bad sequence: the cut-off pair E2 82 becomes
      // two of them. The result can therefore be longer than the input.
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(bytes, pos, static_cast<std::size_t>(length));
      pos += static_cast<std::size_t>(length);
    }
  }
  return out;
}

// Counts in code points and cuts in bytes. For "héllo" with first 1 and count 3, begin is 1 and
// end moves to 3, 4 and 5, giving "éll". Values past the end are clamped, so the result may be
// shorter or empty.
std::string_view substr_chars(std::string_view text, std::size_t first, std::size_t count) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < first && begin < text.size(); ++i)
    begin += code_point_at(text, begin).length;
  std::size_t end = begin;
  for (std::size_t i = 0; i < count && end < text.size(); ++i)
    end += code_point_at(text, end).length;
  return text.substr(begin, end - begin);
}

bool is_word_char(char32_t c) {
  // The zero-width joiners are format characters by category, which the switch would refuse, yet
  // they occur inside words of some scripts.
  if (c == 0x200C || c == 0x200D) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
  case UTF8PROC_CATEGORY_LU:
  case UTF8PROC_CATEGORY_LL:
  case UTF8PROC_CATEGORY_LT:
  case UTF8PROC_CATEGORY_LM:
  case UTF8PROC_CATEGORY_LO:
  case UTF8PROC_CATEGORY_MN:
  case UTF8PROC_CATEGORY_MC:
  case UTF8PROC_CATEGORY_ME:
  case UTF8PROC_CATEGORY_ND:
  case UTF8PROC_CATEGORY_NL:
  // Connector punctuation brings in the underscore. Other numbers such as ² are left out, although
  // is_alphanumeric accepts them.
  case UTF8PROC_CATEGORY_PC: return true;
  default: return false;
  }
}

// Counts runs between white space, so "a - b" has three words here, while lowercase_words finds
// two.
std::size_t count_words(std::string_view text) {
  return split_whitespace(text).size();
}

std::vector<std::string> lowercase_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (const Char &c : chars(text)) {
    // Every other character ends a word and is dropped, so "Don't" gives "don" and "t".
    if (is_alphanumeric(c.cp)) {
      append_lower(current, c);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// One element for each code point. Undecodable bytes become U+FFFD, so encode does not bring them
// back.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = code_point_at(text, pos);
    out.push_back(cp.value);
    pos += cp.length;
  }
  return out;
}

void append_utf8(std::string &out, char32_t code_point) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  out.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  // Only a lower bound, exact for ASCII; other code points take two to four bytes and the string
  // grows.
  out.reserve(code_points.size());
  for (char32_t c : code_points)
    append_utf8(out, c);
  return out;
}

} // namespace tessaly::text
