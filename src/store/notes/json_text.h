// Compact JSON written straight into a string, for answers too large to build as a tree first
// (the list of every note). The bytes are those `compact_json` gives for the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::store {

// A JSON string: quotes, backslashes and control characters escaped, other text as it is;
// text that is not valid UTF-8 is written by the general writer, which replaces the faults.
void append_json_string(std::string &out, std::string_view text);
void append_json_integer(std::string &out, std::int64_t value);
// The string, or null when there is none.
void append_json_string_or_null(std::string &out, const std::optional<std::string> &text);

} // namespace tessaly::store
