// A strict JSON reader over nlohmann-json: the whole text must be one JSON value, an object
// that names a member twice is refused (nlohmann would keep the last one silently), and
// numbers keep their kind (an integer, unsigned or not, versus a float: "1" vs "1.0").
// Every reader here also refuses text nested deeper than kMaxJsonDepth while it reads, before
// a deep tree exists: copying, comparing and printing a tree recurse once per level, so a file
// or a peer could otherwise end the process with a few hundred kilobytes of brackets.
#pragma once

#include "src/common/json_fwd.h"
#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The deepest nesting of arrays and objects that any JSON read from a file or a peer may have.
inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr std::string_view kTooDeepMessage = "JSON nested deeper than 128 levels";

// Errors read "duplicate member \"{key}\"", kTooDeepMessage or nlohmann's parse message.
Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

// For formats that refuse only some repeated names: a name for which `refused` is false keeps
// its last value, as nlohmann's own reader does.
using RepeatRule = bool (*)(std::string_view name);
Result<Json> parse_json_strict(std::string_view text, RepeatRule refused);

// Lenient parse, for stored JSON and for replies whose shape the caller checks anyway: a
// repeated member keeps its last value; nothing on any error, too deep a text included.
std::optional<Json> parse_json(std::string_view text);
std::optional<OrderedJson> parse_ordered_json(std::string_view text);

// The text of the member `name`'s value as it stands in `object_text`, a JSON object that one of
// the readers above has read without error; none when it has no such member. For a value whose
// text says more than the value read from it keeps: a number past 64 bits, or "1.0".
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view name);

// A value as the readers' type errors name it ("integer `1`", "string \"a\"", "map"), and the
// error itself: "invalid type: {value}, expected {expected}".
std::string describe_json_value(const Json &value);
tl::unexpected<Error> invalid_json_type(const Json &value, std::string_view expected);

} // namespace tessaly
