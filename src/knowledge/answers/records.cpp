// The answer modes by their names.
#include "src/knowledge/answers/records.h"

#include <array>
#include <utility>

namespace tessaly::knowledge {
namespace {

// One table serves both directions, so a mode and its stored name cannot drift apart.
constexpr std::array<std::pair<AnswerMode, std::string_view>, 3> kModes{{
    {AnswerMode::KnowledgeAi, "knowledge_ai"},
    {AnswerMode::AiOnly, "ai_only"},
    {AnswerMode::Last60s, "last_60s"},
}};

} // namespace

std::string_view answer_mode_text(AnswerMode mode) {
  for (const auto &[value, text] : kModes)
    if (value == mode) return text;
  // A value outside the table still gets a name, whereas an unknown name is answered with nothing
  // below.
  return "knowledge_ai";
}

std::optional<AnswerMode> answer_mode_from_text(std::string_view text) {
  for (const auto &[value, name] : kModes)
    if (name == text) return value;
  return std::nullopt;
}

} // namespace tessaly::knowledge
