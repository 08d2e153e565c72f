// The text rules of learning corrections: which words of a pasted text the user replaced in the
// field afterwards, whether the new form is one recognition would keep getting wrong (a capital
// inside it, a digit or symbol, or a word the system word list lacks), and the dictionary entry
// it proposes. (The cut-off-sentence test lives with the note's text rules, in
// src/store/notes/markdown.h.) Nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaly::dictation::corrections {

// The words of a text: split at Unicode white space, punctuation kept on its word.
std::vector<std::string_view> words_of(std::string_view text);
// The words joined by one space, with . , ! ? ; : " “ ” ( ) [ ] … taken off both ends.
std::string join_trimmed_words(std::span<const std::string_view> words);

struct Candidate {
  std::string heard;   // the pasted words that were replaced
  std::string written; // the words that replaced them
  bool operator==(const Candidate &) const = default;
};

// One to three pasted words replaced by one to three written ones, the rest of the paste
// unchanged; none for anything else (words only added at the end among them).
std::optional<Candidate> find_candidate(std::span<const std::string_view> pasted,
                                        std::span<const std::string_view> edited);

// The field's text now against the text at the paste, where the paste stood at bytes
// [start, end): the text around it must be unchanged for the paste's words to be compared.
std::optional<Candidate> compare_edit(std::string_view start_text, std::size_t start,
                                      std::size_t end, std::string_view current);

using WordSet = std::unordered_set<std::string>;
// The word list's words, one per line as they stand, lines beginning with a capital left out;
// none when the file cannot be read or is not UTF-8.
std::optional<WordSet> read_word_list(const std::filesystem::path &file);
// "/usr/share/dict/words", read once by the first caller (others wait) and kept.
const std::optional<WordSet> &system_words();

// Whether to propose the candidate; `words` none means every word counts as known.
bool worth_asking(const Candidate &candidate, const std::optional<WordSet> &words);
// "heard -> Written" (heard lowercased) when the two differ in letters or digits; the written
// form alone, as a term, when they differ only in case, spacing or punctuation.
std::string proposed_entry(const Candidate &candidate);

} // namespace tessaly::dictation::corrections
