/*
 * Turns the loosely typed JSON of a tool call into checked C++ values. The typed readers fetch
 * their member through `argument`, then give back the value, a fallback or nothing when it is
 * null, or a `Refusal` when its type or range is wrong.
 */
#include "src/mcp/tool_arguments.h"

#include <algorithm>

namespace tessaly::mcp {

const Json &argument(const Json &arguments, const char *name) {
  // Static, because the function returns a reference that must outlive the call.
  static const Json null_value = nullptr;
  auto it = arguments.find(name);
  return it == arguments.end() ? null_value : *it;
}

tl::expected<std::optional<std::string>, Refusal> text_argument(const Json &arguments,
                                                                const char *name) {
  const Json &value = argument(arguments, name);
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return tl::unexpected(Refusal{std::string(name) + " must be text."});
  return value.get<std::string>();
}

std::optional<std::int64_t> whole_number(const Json &value) {
  // The library's integer test is also true for unsigned numbers, so those are excluded here and
  // get their own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 gives no value instead of wrapping to a
    // negative one.
    if (unsigned_value <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(unsigned_value);
  }
  return std::nullopt;
}

tl::expected<std::int64_t, Refusal> limit_argument(const Json &arguments, std::int64_t fallback,
                                                   std::int64_t maximum) {
  const Json &value = argument(arguments, "limit");
  if (value.is_null()) return fallback;
  const std::optional<std::int64_t> number = whole_number(value);
  // With a maximum of 100, a limit of 0 is refused while 500 is quietly lowered to 100.
  if (!number || *number < 1)
    return tl::unexpected(Refusal{"limit must be a whole number of 1 or more."});
  return std::min(*number, maximum);
}

tl::expected<bool, Refusal> flag_argument(const Json &arguments, const char *name, bool fallback) {
  const Json &value = argument(arguments, name);
  if (value.is_null()) return fallback;
  if (!value.is_boolean())
    return tl::unexpected(Refusal{std::string(name) + " must be true or false."});
  return value.get<bool>();
}

} // namespace tessaly::mcp
