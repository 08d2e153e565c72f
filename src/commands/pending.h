// The commands whose bodies belong to subsystems that have not landed yet. Each still
// dispatches with its kind (a task answers from the runtime) and answers
// "{name} is not available yet". This list is the one place to see what is left: when a body
// lands, its name moves from here to the handler table of the dispatcher.
#pragma once

#include <array>
#include <string_view>

namespace tessaly::commands {

// Every body has landed. A name whose body is still to come is listed here as
// `std::to_array<std::string_view>({"name", ...})`.
inline constexpr std::array<std::string_view, 0> kPendingCommands{};

std::string pending_answer_text(std::string_view name);

} // namespace tessaly::commands
