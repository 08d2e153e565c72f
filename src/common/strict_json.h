// A strict JSON reader over nlohmann-json: the whole text must be one JSON value, an object
// that names a member twice is refused (nlohmann would keep the last one silently), and
// numbers keep their kind (an integer, unsigned or not, versus a float: "1" vs "1.0").
#pragma once

#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tessaly {

using Json = nlohmann::json;
// Objects keep their members in the order written: for texts that people or peers read.
using OrderedJson = nlohmann::ordered_json;

// Errors read "duplicate member \"{key}\"" or nlohmann's parse message.
Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

// Lenient parse for our own stored JSON: nothing on any error.
std::optional<Json> parse_json(std::string_view text);

} // namespace tessaly
