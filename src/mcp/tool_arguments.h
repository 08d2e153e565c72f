// Reading a tool call's arguments the way every tool does: a missing member and JSON null are
// the same; a "whole number" is a JSON integer within the signed 64-bit range (5.0 and "5" are
// not); the refusal texts name the argument at fault.
#pragma once

#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tessaly::mcp {

using Json = nlohmann::ordered_json;

struct Refusal {
  std::string text;
};
struct DatabaseFailure {
  Error error;
};
// A result object already written as compact JSON, byte for byte what the tree would write.
struct JsonText {
  std::string text;
};
// What a tool function gives back: its result object (as a tree or written), a refusal of the
// arguments, or a failed statement.
using ToolResult = std::variant<Json, Refusal, DatabaseFailure, JsonText>;

// The member, or null when it is missing.
const Json &argument(const Json &arguments, const char *name);

// Text or nothing; "{name} must be text." for another JSON type.
tl::expected<std::optional<std::string>, Refusal> text_argument(const Json &arguments,
                                                                const char *name);

// A whole number, when present.
std::optional<std::int64_t> whole_number(const Json &value);

// "limit": the default when missing, capped at `maximum`; "limit must be a whole number of 1 or
// more." otherwise.
tl::expected<std::int64_t, Refusal> limit_argument(const Json &arguments, std::int64_t fallback,
                                                   std::int64_t maximum);

// true or false, `fallback` when missing; "{name} must be true or false." otherwise.
tl::expected<bool, Refusal> flag_argument(const Json &arguments, const char *name, bool fallback);

} // namespace tessaly::mcp
