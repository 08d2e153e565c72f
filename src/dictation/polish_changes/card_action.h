// The messages the polish-changes card sends as "polish-changes-action": a JSON object whose
// "kind" names what the user did (the member may stand anywhere), or the same as an array of
// the kind and the fields in order. Members beyond a kind's own fields are ignored. Errors read
// like the other strict readers' ("missing field `panel`", "duplicate field `kind`",
// "unknown variant `Close`, expected one of ...", "invalid type: ...", "invalid value: ...",
// "trailing characters at ..."); the card's handler drops them without a word.
#pragma once

#include "src/common/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly::dictation::polish_changes {

namespace card_action {
struct Size {
  bool panel = false; // the unfolded panel (true) or the pill
  bool operator==(const Size &) const = default;
};
struct Close {
  bool operator==(const Close &) const = default;
};
struct Copy {
  std::string text{};
  bool operator==(const Copy &) const = default;
};
struct Undo {
  bool operator==(const Undo &) const = default;
};
struct Retry {
  bool operator==(const Retry &) const = default;
};
// The rating is stored as given; none withdraws an earlier one.
struct Rate {
  std::int64_t id = 0;
  std::optional<std::int64_t> rating{};
  bool operator==(const Rate &) const = default;
};
struct Configure {
  bool operator==(const Configure &) const = default;
};
} // namespace card_action

// In the order of the kind texts; the index is the kind's number.
using Action =
    std::variant<card_action::Size, card_action::Close, card_action::Copy, card_action::Undo,
                 card_action::Retry, card_action::Rate, card_action::Configure>;

// One message; only white space may follow it.
Result<Action> read_action(std::string_view json_text);

// 0..6 for "size", "close", "copy", "undo", "retry", "rate", "configure" (exact, lower case).
Result<std::size_t> action_kind_from_text(std::string_view text);

} // namespace tessaly::dictation::polish_changes
