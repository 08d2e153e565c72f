// The records the answer commands receive from the front end: the detected question, the
// answer options and the answer mode. The command layer reads them from the call's JSON (a
// wrong type is an invalid argument there); the answer code only uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

struct Question {
  std::string text{};                     // as heard
  std::string speaker{};                  // who asked it
  std::int64_t time_ms = 0;               // when it was heard, in recording milliseconds
  std::optional<std::int64_t> end_ms{};   // when it ended
  std::optional<std::int64_t> fired_ms{}; // when the front end sent it for answering
  bool operator==(const Question &) const = default;
};

struct Options {
  std::optional<std::string> answer_length{};
  std::optional<std::string> ai_model{};
  std::optional<std::string> meeting_type{};
  std::optional<std::string> facts{};
  std::optional<std::string> instructions{};
  std::optional<bool> past_meetings{};
  // Names of imported documents the answer may draw on; an empty list means none.
  std::optional<std::vector<std::string>> documents{};
  bool operator==(const Options &) const = default;
};

enum class AnswerMode : std::uint8_t {
  KnowledgeAi = 0, // knowledge passages and the recent transcript
  AiOnly = 1,      // the transcript only
  Last60s = 2,     // the minute of transcript before the question
};

// "knowledge_ai", "ai_only", "last_60s": the front end's names, also stored with an answer.
std::string_view answer_mode_text(AnswerMode mode);
std::optional<AnswerMode> answer_mode_from_text(std::string_view text);

} // namespace tessaly::knowledge
