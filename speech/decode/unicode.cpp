// Code-point stepping and character classes for the token decoders.
#include "speech/decode/unicode.h"

#include <utf8proc.h>

namespace tessaly::speech {

// `pos` must lie before the end of the text. A U+FFFD that really stands in the text has length 3,
// so a length of 1 tells an invalid byte from it.
CodePoint code_point_at(std::string_view text, std::size_t pos) {
  utf8proc_int32_t value = 0;
  const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data() + pos);
  const auto length =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &value);
  if (length <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(value), static_cast<std::size_t>(length)};
}

// Steps by whole sequences and stops at the first malformed one. An empty text is valid.
bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t value = 0;
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data() + pos);
    const auto length =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &value);
    if (length <= 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_word_char(char32_t c) {
  // Both joiners are format characters by category, so the switch below would reject them.
  if (c == 0x200C || c == 0x200D) return true; // joiners count as word characters
  // Other numbers (No) are not listed, so "½" is no word character, while "_" is one as connector
  // punctuation.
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
  case UTF8PROC_CATEGORY_PC: return true;
  default: return false;
  }
}

} // namespace tessaly::speech
