// The transducer's token vocabulary ("vocab.txt": one "text id" pair per line) and the turning
// of emitted tokens with their times into timed tokens and words. A token that starts a word
// carries the marker U+2581 in the file; the loader turns every marker into a space.
#pragma once

#include "src/engine/transcribe_error.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recognition {

struct Vocabulary {
  std::vector<std::string> tokens; // by id; ids no line names hold ""
  std::optional<std::uint32_t> blank_id;
};

struct TimedToken {
  std::string text;
  float start = 0;
  float end = 0;
  bool is_blank = false;
};

struct TimedWord {
  std::string text;
  std::vector<TimedToken> tokens;
  float start = 0;
  float end = 0;
};

// Fails with an Io error when the file cannot be read as UTF-8 text, or when an id lies so far
// beyond the file's size that the table would be mostly empty (a damaged or hostile file).
tl::expected<Vocabulary, engine::TranscribeError> load_vocab(const std::filesystem::path &path);

// The parse itself; `source` names the file in the log line.
tl::expected<Vocabulary, engine::TranscribeError> parse_vocab(std::string_view text,
                                                              std::string_view source);

std::vector<TimedToken> timed_tokens(std::span<const std::string> texts,
                                     std::span<const float> times);
std::vector<TimedWord> group_words(std::span<const TimedToken> tokens);
TimedWord build_word(std::span<const TimedToken> tokens);

// Unicode white space (the White_Space property) at both ends removed.
std::string_view trim_unicode_space(std::string_view text);

} // namespace tessaly::recognition
