// Small UTF-8 helpers for the decoders: stepping through code points, Unicode white space and
// word characters (letters, marks, digits and connector punctuation, as regular expressions'
// Unicode-aware \w counts them).
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaly::speech {

// The code point at `pos` and its byte length; an invalid byte counts as one U+FFFD.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);
bool is_unicode_space(char32_t c);
bool is_word_char(char32_t c);

} // namespace tessaly::speech
