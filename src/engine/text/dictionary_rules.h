// The personal dictionary: the application state that holds its entries, and the pure text
// rules behind it. An entry is either "heard -> written" or a plain term that corrects other
// casings, spacings and hyphenations of itself. `apply_dictionary` rewrites the longest run of
// whole words, from the earliest word on, whose joined lowercase letters and digits equal an
// entry's key; everything outside a match is copied unchanged. Nothing here fails.
//
// Callers copy the entries out under the state's lock (`dictionary_words`) and pass the copy
// to the text functions, so no lock is held while text is rewritten.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::engine {

// The dictionary's file ("dictionary" in its data-file folder) and its entries, one per line of
// the file as read, in file order. The dictionary commands replace `entries` under `lock`.
struct Dictionary {
  std::filesystem::path file{};
  std::mutex lock;
  std::vector<std::string> entries{};
  // Held across a whole store (read, append, write, replace), so two adds at once keep both
  // words and the file ends as the list in memory. Taken before `lock`, never inside it.
  std::mutex store_lock;
};

// No entries when the file cannot be read.
// The lines of a dictionary file's text: split at LF, a CR before each LF dropped, no empty
// last line.
std::vector<std::string> dictionary_file_lines(std::string_view text);
// One entry per line of the file; none when it is missing, unreadable or not UTF-8.
std::shared_ptr<Dictionary> load_dictionary(std::filesystem::path file);
// A copy of the entries, taken under the dictionary's lock.
std::vector<std::string> dictionary_words(Dictionary &dictionary);

// The lowercased letters and digits of a text (Unicode ones included), everything else dropped.
std::string dictionary_key(std::string_view text);
// Only letters, digits, white space, "-", "'" and the typographic apostrophe; "" is one.
bool is_word_phrase(std::string_view text);
// The trimmed text after the first "->", or the whole entry trimmed.
std::string_view entry_written_form(std::string_view entry);

struct DictionaryPair {
  std::string key{};
  std::string_view written{};
};
// The entries that can match, in entry order: those with "->" or that are word phrases, with a
// key and a written form that are both non-empty.
std::vector<DictionaryPair> dictionary_pairs(std::span<const std::string> entries);

std::string apply_dictionary(std::string_view text, std::span<const std::string> entries);

} // namespace tessaly::engine
