// Repairs and tests across lines: the end of a window cut while speech went on, the words the
// next window repeats from it, stray English in another language, and the microphone line that
// only echoes the other side of the call (its words, loudspeaker bleed, or silence). Thresholds
// come from the engine tuning record.
#include "src/engine/text/guard.h"

#include "src/common/unicode_text.h"
#include "src/engine/text/tuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace tessaly::engine {
namespace {

using text::Char;

constexpr std::size_t kMaxOverlapWords = 4;
// Added at both ends of the line's time span when looking for lines of the other stream near it.
constexpr std::int64_t kEchoWidenMs = 1000;
// The share of the line's words that must also occur in the other stream.
constexpr float kEchoShare = 0.7f;

constexpr std::array<std::string_view, 7> kStrayEnglish = {"yep",  "yup",  "yes",  "one",
                                                           "yeah", "more", "crush"};

constexpr std::array<std::string_view, 15> kBackchannel = {
    "ok",  "uh",   "so",   "yes",  "yep",   "you",   "mhm",   "hmm",
    "huh", "yeah", "okay", "sure", "right", "thank", "thanks"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N> &list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Unlike the key in the cleaning step, this one drops digits and apostrophes too, so "Yeah," gives
// "yeah" and "12." gives an empty string.
std::string letters_lower(std::string_view word) {
  std::string key;
  for (const Char &c : text::chars(word))
    if (text::is_alphabetic(c.cp)) text::append_lower(key, c);
  return key;
}

bool ends_sentence(std::string_view word) {
  if (word.empty()) return false;
  const char last = word.back();
  // The ellipsis character takes several bytes in UTF-8, so it is compared as a suffix rather than
  // with the last byte.
  return last == '.' || last == '!' || last == '?' || word.ends_with("\u2026");
}

// A continued sentence keeps its capital for "I", names and acronyms.
bool keeps_capital(std::string_view first_word) {
  if (first_word == "I" || first_word.starts_with("I'") || first_word.starts_with("I\u2019"))
    return true;
  // The first character is skipped because a capital there may only mark the start of a sentence;
  // a later one, as in "NASA", shows that the word has its own spelling. The offset is 0 for an
  // empty word so that the iterator does not pass the end.
  const auto cs = text::chars(first_word);
  return std::any_of(cs.begin() + (cs.empty() ? 0 : 1), cs.end(),
                     [](const Char &c) { return text::is_capital(c.cp); });
}

// Zero, negative and NaN energies all read as -120 dB, which keeps infinities and NaN out of the
// threshold comparisons.
float level_db(float energy) {
  const float e = std::isnan(energy) ? 1e-12f : std::max(energy, 1e-12f);
  return 10.0f * std::log10(e);
}

} // namespace

// "Well..." becomes "Well", and a text of nothing but these marks becomes empty. The single
// ellipsis character is left alone.
std::string trim_end_marks(std::string_view input) {
  std::string_view rest = input;
  while (!rest.empty() && (rest.back() == '.' || rest.back() == '!' || rest.back() == '?'))
    rest.remove_suffix(1);
  return std::string(rest);
}

bool overlap_matches(std::span<const std::string> previous_forms,
                     std::span<const std::string_view> words, std::size_t k) {
  if (k == 0 || k > previous_forms.size() || k > words.size()) return false;
  const auto tail = previous_forms.subspan(previous_forms.size() - k);
  // The previous words arrive as match forms, while the new ones are converted here. A word with
  // an empty form, such as a lone dash, never matches, so punctuation alone cannot count as
  // overlap.
  for (std::size_t i = 0; i < k; ++i)
    if (tail[i].empty() || tail[i] != match_form(words[i])) return false;
  return true;
}

std::string dedupe_chunk_overlap(std::string_view previous, std::string_view input,
                                 std::string_view language) {
  std::vector<std::string> forms;
  for (auto word : text::split_whitespace(previous))
    forms.push_back(match_form(word));
  const auto words = text::split_whitespace(input);

  // The longest overlap is tried first. After "we should go to the", the line "To the store" fails
  // at 3, since "go to the" differs, and matches at 2, which leaves "store".
  std::size_t k = std::min({forms.size(), words.size(), kMaxOverlapWords});
  while (k > 0 && !overlap_matches(forms, words, k))
    --k;

  // Nothing repeated: the line starts a sentence of its own and stays as it was.
  if (k == 0) return text::has_alphanumeric(input) ? std::string(input) : std::string{};

  const auto rest = std::span(words).subspan(k);
  std::string joined = text::join_words(rest);
  // What is left continues the previous sentence, so its first letter is lowered, except in
  // German, where nouns keep their capital. `joined` is tested first because `rest.front()` needs
  // at least one word.
  if (!joined.empty() && language != "de" && !keeps_capital(rest.front()))
    joined = text::lower_first(joined);
  return text::has_alphanumeric(joined) ? joined : std::string{};
}

// "Yeah. Ich komme morgen. Yes one." becomes "Ich komme morgen.": the first and last sentences
// have at most two words, all of them in the stray list.
std::string strip_english_fillers(std::string_view input,
                                  const std::optional<std::string> &language) {
  if (!language || *language == "en") return std::string(input);
  const auto words = text::split_whitespace(input);
  std::vector<std::string_view> kept;
  bool dropped = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A sentence ends at a word with an end mark or at the last word, so a tail without
    // punctuation is judged too.
    if (!ends_sentence(words[i]) && i + 1 < words.size()) continue;
    const auto sentence = std::span(words).subspan(start, i + 1 - start);
    const bool stray = sentence.size() <= 2 &&
                       std::all_of(sentence.begin(), sentence.end(), [](std::string_view word) {
                         return contains(kStrayEnglish, letters_lower(word));
                       });
    if (stray)
      dropped = true;
    else
      kept.insert(kept.end(), sentence.begin(), sentence.end());
    start = i + 1;
  }
  // Joining would change the spacing, so a text that lost nothing is returned as it came.
  if (!dropped) return std::string(input);
  return text::join_words(kept);
}

// The words of all nearby lines go into one set, so the echo may be spread over several of them
// and in any order.
bool is_echo_of_other_stream(const TimedLine &line, std::span<const TimedLine> others) {
  std::unordered_set<std::string> heard;
  bool any_near = false;
  for (const TimedLine &other : others) {
    // A line from 5000 to 6000 ms is compared with others that start by 7000 and end at 4000 or
    // later.
    if (other.start_ms > line.end_ms + kEchoWidenMs || other.end_ms < line.start_ms - kEchoWidenMs)
      continue;
    any_near = true;
    const std::string form = match_form(other.text);
    for (auto word : text::split_whitespace(form))
      heard.emplace(word);
  }
  const std::string form = match_form(line.text);
  const auto words = text::split_whitespace(form);
  if (words.empty()) return false;
  const auto hits = std::count_if(words.begin(), words.end(), [&](std::string_view word) {
    return heard.contains(std::string(word));
  });
  // Three words need 2.1 hits, so all three must be found; four need 2.8, so one may be missing. A
  // word said twice in the line counts twice.
  const float needed = kEchoShare * static_cast<float>(words.size());
  if (static_cast<float>(hits) >= needed) return true;
  if (words.size() > 2) return false;
  // A line of one or two words made up only of such short replies counts as an echo whenever the
  // other stream spoke nearby, even if it said something else.
  return any_near && std::all_of(words.begin(), words.end(), [](std::string_view word) {
           return contains(kBackchannel, word);
         });
}

// Below the floor the microphone always counts as bleed, and at or above the quiet level it never
// does. In between it must be more than the margin below the system audio: with a margin of 6, -50
// dB against -40 is bleed, but -45 is not.
bool is_mic_bleed(float mic_energy, float system_energy) {
  const auto &tuning = engine_tuning();
  const float mic_db = level_db(mic_energy);
  if (mic_db < tuning.bleed_floor_db) return true;
  if (!(mic_db < tuning.bleed_quiet_db)) return false;
  return mic_db < level_db(system_energy) - tuning.bleed_margin_db;
}

bool is_silent_db(float energy) {
  return level_db(energy) < engine_tuning().silence_db;
}

} // namespace tessaly::engine
