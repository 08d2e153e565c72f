// An optional as a JSON value, null when it is absent: for the writers of the stores' answers.
// Apart from outputs.h, whose readers need only the names of the JSON types.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace tessaly::store {

// The value, or null when it is absent.
template <class T> nlohmann::ordered_json nullable(const std::optional<T> &value) {
  if (!value) return nullptr;
  return *value;
}

} // namespace tessaly::store
