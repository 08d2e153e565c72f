// Unicode character classes, case mappings and word splitting for the engine's text functions
// (transcript guard and dictionary), on UTF-8 strings. Bytes that are not valid UTF-8 are kept
// as they are: each counts as one character of no class, which case mapping leaves unchanged,
// so a text with such bytes still comes back byte for byte when nothing else changes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::engine::text {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Char {
  char32_t cp = kInvalid; // kInvalid for a byte that is not valid UTF-8
  std::string_view bytes; // the character as it stands in the text
};

std::vector<Char> chars(std::string_view text);
std::size_t char_count(std::string_view text);
// The first character, or an empty Char (kInvalid, no bytes) for an empty text.
Char first_char(std::string_view text);

bool is_whitespace(char32_t c);   // Unicode White_Space
bool is_alphabetic(char32_t c);   // letters, letter numbers and the marks that spell letters
bool is_numeric(char32_t c);      // Nd, Nl, No
bool is_alphanumeric(char32_t c); // alphabetic or numeric
bool is_lowercase(char32_t c);    // Unicode Lowercase
bool is_uppercase(char32_t c);    // Unicode Uppercase
bool is_ascii_upper(char32_t c);
bool is_ascii_digit(char32_t c);
// Uppercase as the guard tests it at the start of a word: A-Z, or uppercase from U+00C0 on.
bool is_capital(char32_t c);

bool has_alphanumeric(std::string_view text);

// Full case mappings of one character (one may become several).
void append_lower(std::string &out, const Char &c);
void append_upper(std::string &out, const Char &c);
// String-level lowercasing (with the final-sigma rule).
std::string to_lower(std::string_view text);
// The text with its first character replaced by its lower or upper form.
std::string lower_first(std::string_view text);
std::string upper_first(std::string_view text);

std::vector<std::string_view> split_whitespace(std::string_view text);
std::string_view trim(std::string_view text);
std::string join_words(std::span<const std::string_view> words);
std::string join_words(std::span<const std::string> words);

} // namespace tessaly::engine::text
