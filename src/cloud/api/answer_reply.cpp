/*
 * Reads a reply's JSON into a checked record. The shape is tested first, then each field is looked
 * up by name or by place and handed to a typed reader; an error at any step ends the reading. The
 * posting variant passes the same body reader on to the shared posting routine.
 */
#include "src/cloud/api/answer_reply.h"

#include <array>
#include <limits>

namespace tessaly::cloud::api {
namespace {

// Order matters: the answer is read under the first name and the list under the second, and array
// records are matched by place.
constexpr auto kReplyFields = std::to_array<std::string_view>({"answer", "used"});

} // namespace

Result<std::int64_t> read_i64(const Json &value, std::string_view what) {
  // The JSON library keeps parsed non-negative integers as unsigned, so the upper bound is checked
  // before the cast: 9223372036854775808 is refused instead of wrapping negative.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("invalid value: integer `{}`, expected i64 for {}", value.dump(), what);
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail("invalid type: {}, expected i64 for {}", value.type_name(), what);
}

Result<std::string> read_text(const Json &value, std::string_view what) {
  if (!value.is_string())
    return fail("invalid type: {}, expected a string for {}", value.type_name(), what);
  return value.get<std::string>();
}

const Json *Members::find(std::string_view name) const {
  if (value.is_object()) {
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
  }
  // For the array ["Hi"], "used" has index 1, past the end, and so counts as absent.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i < value.size() ? &value[i] : nullptr;
  return nullptr;
}

Result<const Json *> Members::required(std::string_view name) const {
  const Json *found = find(name);
  if (found == nullptr) return fail("missing field `{}`", name);
  return found;
}

Result<std::int64_t> Members::integer(std::string_view name) const {
  return required(name).and_then([&](const Json *v) { return read_i64(*v, name); });
}

Result<std::string> Members::text(std::string_view name) const {
  return required(name).and_then([&](const Json *v) { return read_text(*v, name); });
}

Status check_shape(const Json &value, std::string_view type, std::size_t fields) {
  if (value.is_object()) return {};
  if (!value.is_array())
    return fail("invalid type: {}, expected struct {}", value.type_name(), type);
  // With two fields, lengths 1 and 2 pass. `fields` must be at least 1, since the subtraction is
  // unsigned.
  if (value.size() < fields - 1 || value.size() > fields)
    return fail("invalid length {}, expected struct {} with {} elements", value.size(), type,
                fields);
  return {};
}

Result<Reply> read_reply(std::string_view body) {
  return read_answer_record<Reply, std::string>(body, "Reply", kReplyFields,
                                                [](const Json &v) { return read_text(v, "used"); });
}

CloudResult<Reply> read_answer_reply(const CloudCall &call, std::string_view path,
                                     std::int64_t note_id, const std::string &body) {
  return post_and_read_reply<Reply>(call, path, note_id, body, read_reply);
}

} // namespace tessaly::cloud::api
