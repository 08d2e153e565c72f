// The commands whose bodies belong to subsystems that have not landed yet. Each still
// dispatches with its kind (a task answers from the runtime) and answers
// "{name} is not available yet". This list is the one place to see what is left: when a body
// lands, its name moves from here to the handler table of the dispatcher.
#pragma once

#include <array>
#include <string_view>

namespace tessaly::commands {

inline constexpr auto kPendingCommands = std::to_array<std::string_view>({
    // Feedback, logs and diagnostics
    "send_feedback",
});

std::string pending_answer_text(std::string_view name);

} // namespace tessaly::commands
