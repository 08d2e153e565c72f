// Dictionary matching works on runs of letters and digits ("words") and their byte offsets, so
// that a match is replaced together with the spaces, hyphens and apostrophes inside it while
// everything around it is copied byte for byte.
#include "src/engine/text/dictionary_rules.h"

#include "src/common/files.h"
#include "src/common/unicode_text.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace tessaly::engine {
namespace {

// The entry "e mail -> email" has "e mail" on the heard side of this mark and "email" on the
// written side; only the first one in an entry counts.
constexpr std::string_view kArrow = "->";

// The characters a phrase may contain between two of its words. Anything else, such as a comma or
// a full stop, keeps the words on either side from matching as one phrase.
bool is_phrase_joiner(char32_t c) {
  return text::is_whitespace(c) || c == U'-' || c == U'\'' || c == U'\u2019';
}

// A run of letters and digits at the bytes from `start` up to, but not including, `end` of the
// scanned text.
struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string lower{}; // its letters and digits, each lowercased on its own, like a key
};

// "e-mail" gives two words, "e" at bytes 0 to 1 and "mail" at bytes 2 to 6. An invalid character
// ends a word just as punctuation does.
std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  std::size_t offset = 0;
  bool in_word = false;
  for (const text::Char &c : text::chars(text)) {
    const bool alnum = c.cp != text::kInvalid && text::is_alphanumeric(c.cp);
    if (alnum) {
      if (!in_word) words.push_back({.start = offset, .end = offset, .lower = {}});
      text::append_lower(words.back().lower, c);
      words.back().end = offset + c.bytes.size();
    }
    in_word = alnum;
    // Separators and invalid characters advance the offset too, so word positions stay byte
    // positions that `substr` can use.
    offset += c.bytes.size();
  }
  return words;
}

bool only_joiners(std::string_view between) {
  for (const text::Char &c : text::chars(between))
    if (c.cp == text::kInvalid || !is_phrase_joiner(c.cp)) return false;
  return true;
}

// Tells `longest_match` whether adding another word could still lead to a key.
bool some_key_starts_with(const std::vector<DictionaryPair> &pairs, std::string_view prefix) {
  for (const auto &pair : pairs)
    if (std::string_view(pair.key).starts_with(prefix)) return true;
  return false;
}

// `last_word` is the index of the last word the match covers, itself included. `written` is a view
// into the dictionary entry, so the entries must outlive the match.
struct Match {
  std::size_t last_word = 0;
  std::string_view written{};
};

// The longest phrase starting at word `first` whose key is some pair's key.
std::optional<Match> longest_match(std::string_view text, const std::vector<Word> &words,
                                   std::size_t first, const std::vector<DictionaryPair> &pairs) {
  // Overwritten whenever a longer phrase matches. With keys "new" and "newyork", "new york" first
  // matches "new" and then "newyork"; in "new car" the scan stops at "newcar" and the match on
  // "new" stands.
  std::optional<Match> match;
  std::string acc;
  for (std::size_t j = first; j < words.size(); ++j) {
    if (j > first &&
        !only_joiners(text.substr(words[j - 1].end, words[j].start - words[j - 1].end)))
      break;
    acc += words[j].lower;
    // When two entries share a key, the earlier one wins.
    for (const auto &pair : pairs) {
      if (pair.key == acc) {
        match = Match{j, pair.written};
        break;
      }
    }
    if (!some_key_starts_with(pairs, acc)) break;
  }
  return match;
}

} // namespace

std::vector<std::string> dictionary_file_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a CR directly before an LF is dropped; one at the end of a text without a final LF
    // stays in its line.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    // After a final LF this leaves the text empty and the loop ends, which is why "a\r\nb\n" gives
    // "a" and "b" but no third line.
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::shared_ptr<Dictionary> load_dictionary(std::filesystem::path file) {
  auto dictionary = std::make_shared<Dictionary>();
  if (const auto content = read_file_bytes(file); content && text::is_valid_utf8(*content))
    dictionary->entries = dictionary_file_lines(*content);
  // The path is kept even when nothing could be read. It is moved only here because the read above
  // still needs it.
  dictionary->file = std::move(file);
  return dictionary;
}

std::vector<std::string> dictionary_words(Dictionary &dictionary) {
  std::lock_guard lock(dictionary.lock);
  // The returned copy is made before the lock is released, so a concurrent change cannot tear it.
  return dictionary.entries;
}

std::string dictionary_key(std::string_view text) {
  std::string key;
  for (const text::Char &c : text::chars(text))
    if (c.cp != text::kInvalid && text::is_alphanumeric(c.cp)) text::append_lower(key, c);
  return key;
}

bool is_word_phrase(std::string_view text) {
  for (const text::Char &c : text::chars(text)) {
    if (c.cp == text::kInvalid) return false;
    if (!text::is_alphanumeric(c.cp) && !is_phrase_joiner(c.cp)) return false;
  }
  return true;
}

std::string_view entry_written_form(std::string_view entry) {
  const auto arrow = entry.find(kArrow);
  if (arrow == std::string_view::npos) return text::trim(entry);
  return text::trim(entry.substr(arrow + kArrow.size()));
}

// Each `written` is a view into its entry, so `entries` must stay alive and unchanged while the
// pairs are in use.
std::vector<DictionaryPair> dictionary_pairs(std::span<const std::string> entries) {
  std::vector<DictionaryPair> pairs;
  for (const std::string &entry : entries) {
    const auto arrow = std::string_view(entry).find(kArrow);
    // A plain term with other characters is skipped because its key would lose them: "C++" would
    // have the key "c" and replace every lone "c". With an arrow such a term is accepted.
    if (arrow == std::string_view::npos && !is_word_phrase(entry)) continue;
    // Without an arrow the position is `npos`, so `substr` takes the whole entry and the term is
    // both key and written form.
    DictionaryPair pair{.key = dictionary_key(std::string_view(entry).substr(0, arrow)),
                        .written = entry_written_form(entry)};
    if (!pair.key.empty() && !pair.written.empty()) pairs.push_back(std::move(pair));
  }
  return pairs;
}

// With "e mail -> email", the text "Send an E-Mail, now" matches from word 2 to word 3: "Send an "
// is copied, "email" is written, `last` becomes 14, and ", now" follows from the final append.
std::string apply_dictionary(std::string_view text, std::span<const std::string> entries) {
  const auto pairs = dictionary_pairs(entries);
  if (pairs.empty()) return std::string(text);
  const auto words = words_of(text);
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  std::size_t i = 0;
  while (i < words.size()) {
    auto match = longest_match(text, words, i, pairs);
    if (!match) {
      // Nothing is copied here; `last` stays put, so the skipped word goes out with the next
      // append.
      ++i;
      continue;
    }
    out.append(text.substr(last, words[i].start - last));
    out.append(match->written);
    last = words[match->last_word].end;
    // Scanning resumes after the match, so replaced text is never matched again, even if it
    // contains another key.
    i = match->last_word + 1;
  }
  out.append(text.substr(last));
  return out;
}

} // namespace tessaly::engine
