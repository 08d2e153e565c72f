// Cleaning of one recognised line, and the live line test. Recognisers invent subtitle credits
// and outros from silence and music, stutter, and glue numbers to words; each step below undoes
// one of those. A step that changes nothing leaves the text byte for byte; a step that changes
// something re-spaces the words with single spaces.
#include "src/engine/text/guard.h"

#include "src/common/unicode_text.h"
#include "src/engine/text/tuning.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaly::engine {
namespace {

using text::Char;

// Searched in this order: a longer credit must come before the shorter one it contains.
constexpr std::array<std::string_view, 15> kCreditLines = {
    "字幕志愿者 杨茜茜",
    "字幕志願者 楊茜茜",
    "字幕由Amara.org社区提供",
    "ترجمة نانسي قنقر",
    "Untertitel im Auftrag des ZDF für funk, 2017",
    "Untertitel im Auftrag des ZDF",
    "Untertitel der Amara.org-Community",
    "Sous-titrage Société Radio-Canada",
    "Sous-titres réalisés par la communauté d'Amara.org",
    "Sottotitoli creati dalla comunità Amara.org",
    "Sottotitoli e revisione a cura di QTSS",
    "Subtítulos realizados por la comunidad de Amara.org",
    "Legendas pela comunidade Amara.org",
    "Субтитры сделал DimaTorzok",
    "Субтитры создавал DimaTorzok",
};

// Compared with the output of `match_form`, so the phrases must be lowercase and without
// punctuation; "amaraorg" is what is left of "Amara.org".
constexpr std::array<std::string_view, 6> kOutroPhrases = {
    "thanks for watching", "thank you for watching", "please subscribe",
    "like and subscribe",  "subtitles by",           "amaraorg",
};

// Written without the final full stop and in lowercase, because `drop_stray_full_stops` looks up
// the lowered word with that stop removed.
constexpr std::array<std::string_view, 13> kAbbreviations = {
    "vs", "eg", "ie", "mr", "ms", "dr", "st", "co", "etc", "mrs", "inc", "ltd", "approx"};

// Names that carry their digits: splitting them would garble the word.
constexpr std::array<std::string_view, 24> kDigitTokens = {
    "mp3",  "mp4",    "m4a",    "ipv4",   "ipv6",   "utf8",  "utf16",  "utf32",
    "sha1", "sha224", "sha256", "sha384", "sha512", "md5",   "aes128", "aes256",
    "fp16", "fp32",   "int4",   "int8",   "arm64",  "win32", "win64",  "base64"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N> &list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string without_spaces(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// Removes every occurrence of `row`, ASCII letters compared without case. Folding ASCII only
// keeps byte positions, so a position in the folded copy is the position in the text.
void remove_credit(std::string &text, std::string_view row) {
  // An empty needle would be found at position 0 forever, hence the early return below.
  const std::string needle = text::ascii_lower(row);
  if (needle.empty()) return;
  std::string folded = text::ascii_lower(text);
  // Both strings lose the same bytes, which keeps their positions aligned. Each search restarts at
  // the beginning, so an occurrence that forms when the text around a removed one closes up is
  // found too; the text shrinks each round, so the loop ends.
  for (auto at = folded.find(needle); at != std::string::npos; at = folded.find(needle)) {
    text.erase(at, needle.size());
    folded.erase(at, needle.size());
  }
}

// Each credit is removed as listed and again without its spaces, since a recognised line may carry
// it run together.
std::string remove_credits(std::string_view input) {
  std::string text(input);
  for (std::string_view row : kCreditLines) {
    remove_credit(text, row);
    remove_credit(text, without_spaces(row));
  }
  // Removal can only shorten the text, so an equal size means that nothing was found and the
  // original spacing can stay.
  if (text.size() == input.size()) return text;
  const auto words = text::split_whitespace(text);
  std::string joined = text::join_words(words);
  // If only punctuation is left around a removed credit, the whole line becomes empty.
  return text::has_alphanumeric(joined) ? joined : std::string{};
}

// The apostrophe is the ASCII one only; with `keep_apostrophe` set, "Don't" gives "don't",
// otherwise "dont".
std::string alnum_lower(std::string_view word, bool keep_apostrophe) {
  std::string key;
  for (const Char &c : text::chars(word))
    if (text::is_alphanumeric(c.cp) || (keep_apostrophe && c.cp == '\''))
      text::append_lower(key, c);
  return key;
}

// Case and punctuation do not matter, so "Um," counts. "er" is a filler only in English because it
// is an ordinary word elsewhere, such as the German for "he".
bool is_filler(std::string_view word, bool english) {
  const std::string key = alnum_lower(word, false);
  return key == "uh" || key == "um" || key == "uhm" || key == "erm" || (english && key == "er");
}

// At least two characters, each a digit, comma or full stop: "19" and "1,000" pass, "5" does not.
bool is_numeric_core(std::string_view core) {
  return core.size() >= 2 && std::all_of(core.begin(), core.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == ',' || c == '.';
         });
}

// Splits a word whose letters run straight into a number or a dollar amount ("covid19",
// "pay$5", "Done.2"); appends the resulting word or words and tells whether it split.
bool split_glued_word(std::string_view word, std::vector<std::string> &out) {
  // The head is an optional ASCII capital followed by lowercase letters and apostrophes. `h`
  // counts its characters and `head_bytes` its bytes, which differ once a letter is not ASCII; the
  // length tests use the first, the cuts the second.
  const auto cs = text::chars(word);
  const bool capital = !cs.empty() && text::is_ascii_upper(cs[0].cp);
  std::size_t h = capital ? 1 : 0;
  std::size_t head_bytes = capital ? 1 : 0;
  while (h < cs.size() && (text::is_lowercase(cs[h].cp) || cs[h].cp == '\'')) {
    head_bytes += cs[h].bytes.size();
    ++h;
  }
  const std::string_view head = word.substr(0, head_bytes);
  const std::string_view rest = word.substr(head_bytes);
  // A word without such a head ("2019") or with nothing after it ("hello") cannot be glued and is
  // passed on whole.
  if (h == 0 || rest.empty()) {
    out.emplace_back(word);
    return false;
  }
  const bool comma = rest.front() == ',';
  const std::string_view tail = comma ? rest.substr(1) : rest;
  // The number without its closing punctuation, used for the tests only; the words that are output
  // keep their marks.
  std::string_view core = tail;
  while (!core.empty() && std::string_view(".,?!;:").find(core.back()) != std::string_view::npos)
    core.remove_suffix(1);
  // After a capital the rule is stricter: three letters or more and a purely numeric core, so
  // "Covid19" splits but "Covid1" does not. A lowercase head needs two letters and a tail that
  // starts with a digit, so "top10th" becomes "top" and "10th".
  const bool split_number = capital ? h >= 3 && is_numeric_core(core)
                                    : h >= 2 && !tail.empty() &&
                                          text::is_ascii_digit(static_cast<unsigned char>(tail[0]));
  const bool digit_second =
      rest.size() > 1 && text::is_ascii_digit(static_cast<unsigned char>(rest[1]));

  // The dollar sign goes with the amount: "pay$5" becomes "pay" and "$5".
  if (rest.front() == '$' && digit_second) {
    out.emplace_back(head);
    out.emplace_back(rest);
    return true;
  }
  // The mark stays with the word it ends: "Done.2" becomes "Done." and "2". The two-letter minimum
  // leaves "v.2" whole.
  if (h >= 2 && (rest.front() == '.' || rest.front() == '!' || rest.front() == '?') &&
      digit_second) {
    out.emplace_back(word.substr(0, head_bytes + 1));
    out.emplace_back(rest.substr(1));
    return true;
  }
  // Head and core are looked up together, so "mp3." has the core "3", is found as "mp3" and stays
  // whole; "Utf16" is likewise kept.
  if (split_number &&
      !contains(kDigitTokens, text::to_lower(std::string(head) + std::string(core)))) {
    // A comma stays with the word on its left: "so,12" becomes "so," and "12".
    out.emplace_back(word.substr(0, head_bytes + (comma ? 1 : 0)));
    out.emplace_back(tail);
    return true;
  }
  out.emplace_back(word);
  return false;
}

// Two or more letters or apostrophes and nothing else, which leaves "3." and single initials
// alone, and also "e.g.", whose stem still holds a full stop.
bool is_letter_stem(std::string_view stem) {
  const auto cs = text::chars(stem);
  return cs.size() >= 2 && std::all_of(cs.begin(), cs.end(), [](const Char &c) {
           return text::is_alphabetic(c.cp) || c.cp == '\'';
         });
}

// "It works. then we go": a full stop before a lowercase word is a recogniser's stray mark,
// unless it ends a known abbreviation.
bool drop_stray_full_stops(std::vector<std::string> &words) {
  bool changed = false;
  // The last word is not visited, so the full stop that closes the line stays.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::string &word = words[i];
    if (word.empty() || word.back() != '.') continue;
    const std::string_view stem = std::string_view(word).substr(0, word.size() - 1);
    const auto next = text::first_char(words[i + 1]);
    if (!is_letter_stem(stem) || next.bytes.empty() || !text::is_lowercase(next.cp)) continue;
    if (contains(kAbbreviations, text::to_lower(stem))) continue;
    word.pop_back();
    changed = true;
  }
  return changed;
}

} // namespace

std::string match_form(std::string_view input) {
  const std::string lowered = text::to_lower(input);
  std::string out;
  out.reserve(lowered.size());
  for (const Char &c : text::chars(lowered))
    if (text::is_alphanumeric(c.cp) || text::is_whitespace(c.cp)) out.append(c.bytes);
  return out;
}

std::string repeat_key(std::string_view word) {
  return alnum_lower(word, true);
}

std::string collapse_repeated_words(std::string_view input) {
  const auto words = text::split_whitespace(input);
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (auto word : words)
    keys.push_back(repeat_key(word));

  std::vector<std::string_view> kept;
  bool dropped = false;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t end = i + 1;
    // Keys are compared, not the words themselves, so "No, no no" is a run of three. Words without
    // letters or digits have empty keys and form runs as well.
    while (end < words.size() && keys[end] == keys[i])
      ++end;
    const std::size_t run = end - i;
    // A doubled word can be real speech, as in "that that", so runs of one or two are kept as they
    // are.
    if (run <= 2) {
      kept.insert(kept.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                  words.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      const std::string &k = keys[i];
      const std::string next = end < words.size() ? keys[end] : std::string{};
      // For "s s s so" the run has the key "s" and the next key "so" starts with it, so the whole
      // run goes. In "a a a cat" the next key does not start with "a", and one "a" is kept.
      const bool stutter = text::char_count(k) == 1 && next.size() >= 2 &&
                           next.size() >= k.size() && next.starts_with(k);
      if (!stutter) kept.push_back(words[i]);
      dropped = true;
    }
    i = end;
  }
  if (!dropped) return std::string(input);
  return text::join_words(kept);
}

// The order matters: credits and repeats go first, then fillers and glued words, and full stops
// last, because that step looks at the following word. In "It works. um then" the stop can go only
// once "um" is gone and "then" follows.
std::string strip_hallucinations(std::string_view input,
                                 const std::optional<std::string> &language) {
  const bool english = !language || *language == "en";
  const std::string collapsed = collapse_repeated_words(remove_credits(input));

  bool changed = false;
  std::vector<std::string> words;
  for (auto word : text::split_whitespace(collapsed)) {
    if (is_filler(word, english)) {
      changed = true;
      continue;
    }
    // `|=` runs the call even when `changed` is already true, which is needed because the call
    // also appends the word.
    changed |= split_glued_word(word, words);
  }
  changed |= drop_stray_full_stops(words);
  if (!changed) return collapsed;

  std::string joined = text::join_words(words);
  // When a capitalised first word was dropped, its capital passes to the new first word: "Um, so
  // we go" becomes "So we go".
  if (!joined.empty() && text::is_capital(text::first_char(collapsed).cp))
    joined = text::upper_first(joined);
  return joined;
}

bool accept_line(LineGuard &guard, std::string_view line, float confidence) {
  // Forms ignore case and punctuation, so "Yes." and "yes" count as the same line.
  const std::string form(text::trim(match_form(line)));
  if (form != guard.last_form) {
    guard.last_form = form;
    guard.repeat_count = 1;
  } else {
    // The count is updated before any test, so rejected lines count as repeats too. Only
    // consecutive lines count; a different line starts again at 1.
    guard.repeat_count += 1;
  }
  const float floor = 1.0f - engine_tuning().max_no_speech_prob;
  // NaN needs its own test because `NaN < floor` is false and would let the line through.
  if (std::isnan(confidence) || confidence < floor) return false;
  // The first two equal lines in a row pass; the third and later ones do not.
  if (guard.repeat_count > 2) return false;
  // A phrase is looked for anywhere in the line, so a longer sentence that contains one is
  // rejected as well.
  return std::none_of(kOutroPhrases.begin(), kOutroPhrases.end(), [&](std::string_view phrase) {
    return form.find(phrase) != std::string::npos;
  });
}

} // namespace tessaly::engine
