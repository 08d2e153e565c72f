// The names of the JSON value types, for headers that only pass values by reference or
// declare functions over them; the files that build or read values include
// <nlohmann/json.hpp> (or strict_json.h) for the complete types.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tessaly {

using Json = nlohmann::json;
// Objects keep their members in the order written: for texts that people or peers read.
using OrderedJson = nlohmann::ordered_json;

} // namespace tessaly
