// Unicode helpers over utf8proc. Alphabetic is approximated from the general categories: letters,
// letter numbers and the combining marks that Unicode counts as alphabetic (vowel signs of Indic
// and other scripts); plain diacritics (U+0300 to U+036F) are not.
#include "src/notes_store/text.h"

#include <utf8proc.h>

namespace tessaly::notes_store::text {
namespace {

// Stands in for each byte that cannot be decoded; it is neither white space nor alphabetic to the
// functions below.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` and advances it.
char32_t next(std::string_view utf8, std::size_t &pos) {
  utf8proc_int32_t cp = 0;
  const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(utf8.data() + pos);
  const utf8proc_ssize_t n =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(utf8.size() - pos), &cp);
  // Skipping exactly one byte guarantees progress, so loops over broken text end, and decoding
  // picks up at the next byte: FF 61 gives U+FFFD and then "a".
  if (n <= 0) {
    pos += 1;
    return kReplacement;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

} // namespace

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound, as each code point uses up at least one byte.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();)
    out.push_back(next(utf8, pos));
  return out;
}

// Four bytes hold the longest UTF-8 sequence. A value above U+10FFFF encodes to length 0 and adds
// nothing.
void append_utf8(std::string &out, char32_t code_point) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  out.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points)
    append_utf8(out, c);
  return out;
}

// The default branch covers the run of spaces from U+2000 to U+200A; the zero width space U+200B
// is not white space here.
bool is_white_space(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000: return true;
  default: return c >= 0x2000 && c <= 0x200A;
  }
}

// ASCII is answered without a table lookup. `to_lower` relies on this test to find the end of a
// word.
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
  case UTF8PROC_CATEGORY_LU:
  case UTF8PROC_CATEGORY_LL:
  case UTF8PROC_CATEGORY_LT:
  case UTF8PROC_CATEGORY_LM:
  case UTF8PROC_CATEGORY_LO:
  case UTF8PROC_CATEGORY_NL:
  case UTF8PROC_CATEGORY_MC: return true;
  case UTF8PROC_CATEGORY_MN: return !(c >= 0x0300 && c <= 0x036F);
  default: return false;
  }
}

// Wider than decimal digits: superscript two (U+00B2) and the Roman numeral eight (U+2167) count
// as well. Letter numbers such as the latter are also alphabetic.
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
  case UTF8PROC_CATEGORY_ND:
  case UTF8PROC_CATEGORY_NL:
  case UTF8PROC_CATEGORY_NO: return true;
  default: return false;
  }
}

// Returns a view into the caller's bytes, so the text must outlive the result. Text of white space
// only gives an empty view.
std::string_view trim(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t pos = begin;
    if (!is_white_space(next(utf8, pos))) break;
    begin = pos;
  }
  std::size_t end = begin;
  // Scans forward, since code points vary in length, and moves `end` past each one that is not
  // white space. For " a b " `begin` is 1 and `end` goes from 2 to 4, which leaves "a b" with its
  // inner space.
  for (std::size_t pos = begin; pos < utf8.size();) {
    if (!is_white_space(next(utf8, pos))) end = pos;
  }
  return utf8.substr(begin, end - begin);
}

// Decodes the whole text first because the sigma rule needs the code points on both sides. The
// result can be longer than the input, so the reserved size is only a starting point.
std::string to_lower(std::string_view utf8) {
  const std::u32string chars = decode(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x130) {
      // The one full lower-case mapping that is longer than one code point.
      out.append("i\xCC\x87");
    } else if (c == 0x3A3 && i > 0 && is_alphabetic(chars[i - 1]) &&
               (i + 1 == chars.size() || !is_alphabetic(chars[i + 1]))) {
      append_utf8(out, 0x3C2); // a capital sigma that ends a word becomes the final sigma
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

// Counts the steps from white space into a word, so repeated, leading and trailing spaces add
// nothing: " a  b " gives 2. Punctuation standing alone counts as a word.
std::size_t count_words(std::string_view utf8) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const bool space = is_white_space(next(utf8, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

} // namespace tessaly::notes_store::text
