// Unicode character classes, case mappings and word splitting on UTF-8 strings, for every text
// rule of the program that SQL or plain ASCII would get wrong (the transcript guard, token
// decoding, the stores' trimming and searching). Bytes that are not valid UTF-8 are kept
// as they are: each counts as one character of no class, which case mapping leaves unchanged,
// so a text with such bytes still comes back byte for byte when nothing else changes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::text {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Char {
  char32_t cp = kInvalid; // kInvalid for a byte that is not valid UTF-8
  std::string_view bytes; // the character as it stands in the text
};

std::vector<Char> chars(std::string_view text);

// The code point at byte `pos` and its length in bytes; an invalid byte is one U+FFFD.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);
bool is_valid_utf8(std::string_view text);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// At most `count` characters starting at character `first` (an invalid byte is one character).
std::string_view substr_chars(std::string_view text, std::size_t first, std::size_t count);
std::size_t char_count(std::string_view text);
// The first character, or an empty Char (kInvalid, no bytes) for an empty text.
Char first_char(std::string_view text);

bool is_whitespace(char32_t c);   // Unicode White_Space
bool is_alphabetic(char32_t c);   // letters, letter numbers and the marks that spell letters
bool is_numeric(char32_t c);      // Nd, Nl, No
bool is_alphanumeric(char32_t c); // alphabetic or numeric
// What regular expressions' Unicode-aware \w counts: letters, marks, digits, letter numbers,
// connector punctuation and the two joiners.
bool is_word_char(char32_t c);
bool is_lowercase(char32_t c); // Unicode Lowercase
bool is_uppercase(char32_t c); // Unicode Uppercase
bool is_ascii_upper(char32_t c);
bool is_ascii_digit(char32_t c);
// The CJK Unified Ideographs with their extensions and the compatibility ideographs (no kana,
// no Hangul): the characters that carry no spaces between words.
bool is_cjk_ideograph(char32_t c);
// Uppercase as the guard tests it at the start of a word: A-Z, or uppercase from U+00C0 on.
bool is_capital(char32_t c);

bool has_alphanumeric(std::string_view text);

// ASCII letters alone, for the words of protocols and of the system (schemes, hosts, process
// names, language codes): A-Z become a-z and every other byte stays, whatever the locale.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Full case mappings of one character (one may become several).
void append_lower(std::string &out, const Char &c);
void append_upper(std::string &out, const Char &c);
// String-level lowercasing (with the final-sigma rule).
std::string to_lower(std::string_view text);
// The text in canonical decomposition with its nonspacing marks (Mn) dropped: "café" becomes
// "cafe". Letters without a decomposition (ø, ß, ł) stay; invalid bytes are kept as they are.
std::string strip_accents(std::string_view text);
// Whether to_lower(text) contains `lowered_query` (a text already lower-cased); an ASCII text
// is compared in place, without building its lower-cased copy.
bool lower_contains(std::string_view text, std::string_view lowered_query);
// The text with its first character replaced by its lower or upper form.
std::string lower_first(std::string_view text);
std::string upper_first(std::string_view text);

std::vector<std::string_view> split_whitespace(std::string_view text);
// Maximal runs of characters that are not white space.
std::size_t count_words(std::string_view text);
// The maximal runs of letters and digits, each lowercased.
std::vector<std::string> lowercase_words(std::string_view text);

// Code points of a text (an invalid byte is one U+FFFD) and back.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view code_points);
void append_utf8(std::string &out, char32_t code_point);
std::string_view trim(std::string_view text);
std::string join_words(std::span<const std::string_view> words);
std::string join_words(std::span<const std::string> words);

} // namespace tessaly::text
