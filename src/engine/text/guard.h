// The transcript guard: pure text functions that clean a recognised line (subtitle credits,
// stutters, fillers, words glued to numbers, repeated window overlap, stray English) and small
// tests that decide whether a live line is kept (repeats, low confidence, outros, echo of the
// other stream, loudspeaker bleed, silence). Nothing here fails, blocks or keeps hidden state;
// the one piece of state, LineGuard, belongs to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::engine {

// Lowercased; letters, digits and whitespace only (other characters dropped, spacing kept).
std::string match_form(std::string_view text);
// A word's letters, digits and ASCII apostrophes, lowercased.
std::string repeat_key(std::string_view word);
// Runs of three or more equal words keep their first word; a one-letter stutter before the word
// it starts ("s s s so") goes entirely.
std::string collapse_repeated_words(std::string_view text);
// Credits, stutters, hesitation fillers, glued numbers and stray full stops; `language` absent
// or "en" counts as English.
std::string strip_hallucinations(std::string_view text, const std::optional<std::string> &language);

struct LineGuard {
  std::string last_form;
  std::uint64_t repeat_count = 0;
};

// Whether a cleaned, non-empty live line is stored; confidence is 1 - no-speech probability.
bool accept_line(LineGuard &guard, std::string_view text, float confidence);

// End marks (. ! ?) removed from the end of a line cut while speech went on.
std::string trim_end_marks(std::string_view text);
// Whether the last k match forms of the previous line equal the first k words of the new one.
bool overlap_matches(std::span<const std::string> previous_forms,
                     std::span<const std::string_view> words, std::size_t k);
// Removes the words of `text` that repeat the end of `previous` (up to four).
std::string dedupe_chunk_overlap(std::string_view previous, std::string_view text,
                                 std::string_view language);
// Drops one- and two-word sentences of stray English from a transcript in another language.
std::string strip_english_fillers(std::string_view text,
                                  const std::optional<std::string> &language);

struct TimedLine {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
};

// Whether a microphone line repeats what the other stream said around the same time.
bool is_echo_of_other_stream(const TimedLine &line, std::span<const TimedLine> others);
// Levels from mean energies: 10 log10(max(energy, 1e-12)).
bool is_mic_bleed(float mic_energy, float system_energy);
bool is_silent_db(float energy);

} // namespace tessaly::engine
