// Lines that the front end writes into the application's log about what only it sees: a live
// answer that went out, a product-tour card shown centred, a global shortcut refused. Every text
// the page sends is cut to a bounded length and its control characters are written escaped, so
// a page can neither flood the log nor start a line that the log export would take for a record
// of its own.
#pragma once

#include "src/commands/call.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::commands {

inline constexpr std::size_t kShortcutTextChars = 100;
inline constexpr std::size_t kTourTargetChars = 200;

// At most `max_chars` characters of `text` (invalid bytes as U+FFFD), with a backslash and
// every control character written as an escape ("\n", "\r", "\t", "\\", else "\u{hex}").
std::string log_safe_text(std::string_view text, std::size_t max_chars);

enum class HeldBy { OwnVerdict, PartialHold, Cooldown };

// What held a live answer back, as the front end names it: JSON null (nothing), one of the
// three names exactly, or an object holding one of them as its only key with a null value.
// Any other name is refused with a text that lists the three.
Result<std::optional<HeldBy>> held_by_from_arg(const Json &value);
std::string_view held_by_log_name(std::optional<HeldBy> held_by);

struct Fired {
  std::int64_t end_ms = 0;
  std::int64_t fired_ms = 0;
  std::int64_t wait_ms = 0;
  std::optional<HeldBy> held_by;
  std::int64_t held_ms = 0;
  bool jev = false;
  bool again = false;
};

// An object with those members (others ignored), or an array of exactly seven in that order.
Result<Fired> decode_fired(const Json &value);

void log_question_fired(CommandCall call);
void log_tour_fallback(CommandCall call);
void log_shortcut_refused(CommandCall call);

} // namespace tessaly::commands
