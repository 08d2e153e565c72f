// Unicode rules of the stores' own code (SQL's TRIM, lower() and NOCASE know only ASCII): white
// space is Unicode's White_Space property, letters and digits are Unicode's Alphabetic and
// Number, lower-casing is the full Unicode mapping. Invalid UTF-8 decodes as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::notes_store::text {

std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view code_points);
void append_utf8(std::string &out, char32_t code_point);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

// The text without white space at either end.
std::string_view trim(std::string_view utf8);

std::string to_lower(std::string_view utf8);

// Maximal runs of characters that are not white space.
std::size_t count_words(std::string_view utf8);

} // namespace tessaly::notes_store::text
