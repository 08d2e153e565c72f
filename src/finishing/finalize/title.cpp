/*
 * Decides a note's title, its language code and whether its transcript holds enough speech. A
 * title is taken from the service if its words are specific enough, then from the first transcript
 * line that still says something once its opening fillers are gone, then from the default. Titles
 * from the first two sources pass through the same length limit. Text is handled by code point
 * rather than by byte, so no cut falls inside a character.
 */
#include "src/finishing/finalize/title.h"

#include "src/common/files.h"
#include "src/common/unicode_text.h"
#include "src/engine/text/languages.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>

namespace tessaly::finishing {
namespace {

using text::Char;

constexpr auto kGenericWords = std::to_array<std::string_view>(
    {"a",       "and",   "brief",  "call",     "calls",     "chat",  "conversation", "discussion",
     "for",     "heard", "me",     "meeting",  "memo",      "much",  "note",         "notes",
     "nothing", "other", "q",      "question", "questions", "quick", "recording",    "said",
     "session", "short", "system", "the",      "voice",     "was",   "with"});
constexpr auto kPeopleWords =
    std::to_array<std::string_view>({"you", "them", "speaker", "speakers"});
constexpr auto kFillers =
    std::to_array<std::string_view>({"erm", "hmm", "uhm", "umm", "ah", "er", "mm", "uh", "um"});
// Words that open a sentence as filler only when punctuation follows them ("so," "okay.").
constexpr auto kPunctuatedFillers =
    std::to_array<std::string_view>({"oh", "ok", "so", "okay", "well", "yeah", "right"});
constexpr std::array<char32_t, 7> kTitleTail = {U',', U'.', U':', U';', 0x0964, 0x3002, 0xFF0C};

bool among(std::span<const std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool all_ascii_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One people word refuses the title outright, while generic words and numbers refuse it only when
// nothing else is there: "meeting notes 2" is refused, "budget meeting" is kept, "speaker budget"
// is refused.
bool usable_service_title(const std::vector<std::string> &words) {
  for (const auto &word : words)
    if (among(kPeopleWords, word)) return false;
  return !std::all_of(words.begin(), words.end(), [](const std::string &word) {
    return among(kGenericWords, word) || all_ascii_digits(word);
  });
}

// The word stripped of what is not a letter or digit at its ends, lowercased.
std::string filler_key(std::string_view word) {
  auto cs = text::chars(word);
  std::size_t first = 0, last = cs.size();
  while (first < last && !text::is_alphanumeric(cs[first].cp))
    ++first;
  while (last > first && !text::is_alphanumeric(cs[last - 1].cp))
    --last;
  std::string key;
  for (std::size_t i = first; i < last; ++i)
    text::append_lower(key, cs[i]);
  return key;
}

// "um" counts with or without punctuation. "so," counts but a bare "so" does not, since it may
// belong to the sentence.
bool is_filler(std::string_view word) {
  const std::string key = filler_key(word);
  if (among(kFillers, key)) return true;
  if (!among(kPunctuatedFillers, key)) return false;
  // The key has lost its punctuation, so the last character of the original word is looked at.
  auto cs = text::chars(word);
  return !cs.empty() && !text::is_alphanumeric(cs.back().cp);
}

// Gives the size of the text when there is no white space, so the caller's `substr` takes the
// whole rest.
std::size_t next_whitespace(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    auto cp = text::code_point_at(text, from);
    if (text::is_whitespace(cp.value)) return from;
    from += cp.length;
  }
  return text.size();
}

// Stops at the first word that is no filler: "Um, so, we start" becomes "we start", but "Um so we
// start" keeps "so we start".
std::string_view drop_leading_fillers(std::string_view rest) {
  while (!rest.empty()) {
    const std::size_t end = next_whitespace(rest, 0);
    if (!is_filler(rest.substr(0, end))) break;
    rest = text::trim(rest.substr(end));
  }
  return rest;
}

std::optional<std::string> title_from_line(std::string_view line) {
  // A line wholly in brackets, such as "[Resumed]", is a marker and not speech.
  if (!line.empty() && line.front() == '[' && line.back() == ']') return std::nullopt;
  std::string_view rest = drop_leading_fillers(text::trim(line));
  if (rest.empty() || !text::has_alphanumeric(rest)) return std::nullopt;
  std::string title = text::upper_first(rest);
  auto cs = text::chars(title);
  std::size_t keep = cs.size();
  // Cannot run down to nothing, as the text holds a letter or digit and the tail list has none. A
  // question mark is not in the list and stays.
  while (keep > 0 &&
         std::find(kTitleTail.begin(), kTitleTail.end(), cs[keep - 1].cp) != kTitleTail.end())
    --keep;
  std::string trimmed;
  for (std::size_t i = 0; i < keep; ++i)
    trimmed.append(cs[i].bytes);
  return clamp_title(trimmed);
}

bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Text without spaces would count as one word, so a piece holding such characters counts each of
// them instead. Other letters in that piece add nothing, and punctuation inside the ranges of
// `is_cjk` does count.
std::int64_t count_title_words(std::string_view line) {
  std::int64_t words = 0;
  for (std::string_view piece : text::split_whitespace(line)) {
    std::int64_t cjk = 0;
    for (const Char &c : text::chars(piece))
      cjk += is_cjk(c.cp) ? 1 : 0;
    words += cjk > 0 ? cjk : 1;
  }
  return words;
}

} // namespace

std::string clamp_title(std::string_view title) {
  auto cs = text::chars(title);
  if (cs.size() <= kTitleLimit) return std::string(title);
  // One character beyond the limit is kept for the search: if it is a space, the word ending
  // exactly at the limit stays whole.
  cs.resize(kTitleLimit + 1);
  auto last_space =
      std::find_if(cs.rbegin(), cs.rend(), [](const Char &c) { return text::is_whitespace(c.cp); });
  // `base()` points one past the space found, so stepping back erases the space along with the cut
  // word. With no space at all, only the extra character goes.
  if (last_space != cs.rend())
    cs.erase(std::prev(last_space.base()), cs.end());
  else
    cs.pop_back();
  while (!cs.empty() && !text::is_alphanumeric(cs.back().cp))
    cs.pop_back();
  std::string out;
  for (const Char &c : cs)
    out.append(c.bytes);
  // Comes on top of the limit, so a shortened title can be 61 characters long.
  out += "\u2026";
  return out;
}

std::string choose_note_title(std::string_view service_title,
                              const std::vector<store::NoteSegment> &lines,
                              std::string_view default_title) {
  const auto words = text::lowercase_words(service_title);
  // The words serve only for judging; the title itself keeps its own case and punctuation.
  if (!words.empty() && usable_service_title(words)) return clamp_title(text::trim(service_title));
  for (const auto &line : lines) {
    if (auto title = title_from_line(line.text)) return *title;
  }
  return std::string(default_title);
}

std::string note_language(const std::filesystem::path &voice_language_file,
                          std::string_view resolved) {
  const auto read = read_file_bytes(voice_language_file);
  if (!read) return "en";
  const std::string &stored = *read;
  // A line break after the code is how people and editors write the file; "auto" follows the
  // language the recogniser resolved, so a German meeting is not written up in English.
  const std::string_view code = text::trim(stored);
  const std::string_view chosen = code == "auto" ? resolved : code;
  // Checked after "auto" is replaced, so an unknown resolved language also ends as "en".
  if (engine::has_language(engine::whisper_languages(), chosen)) return std::string(chosen);
  return "en";
}

bool is_thin_transcript(const std::vector<store::NoteSegment> &lines, std::int64_t guard_dropped,
                        std::int64_t duration_s) {
  std::int64_t kept = 0, words = 0;
  for (const auto &line : lines) {
    if (line.text == "[Resumed]") continue;
    ++kept;
    words += count_title_words(line.text);
  }
  // Under 25 words is thin, however short the recording.
  if (kept == 0 || words < 25) return true;
  // Below a dropped share of 70 percent the transcript passes. With 30 kept and 70 dropped, 700 <
  // 700 is false and the speaking rate decides.
  if (10 * guard_dropped < 7 * (guard_dropped + kept)) return false;
  // Less than one word in ten seconds is thin: for 600 seconds, 59 words are too few and 60 are
  // enough.
  return 10 * words < duration_s;
}

} // namespace tessaly::finishing
