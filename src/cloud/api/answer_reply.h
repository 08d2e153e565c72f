// The strict reading of the records in the cloud service's replies, and the reply of a question
// across meetings and of a live answer. A record comes as an object with named members or as an
// array with the members in order; the whole text must be one JSON value with no member named
// twice, and a record that cannot be read is refused whole.
#pragma once

#include "src/cloud/api/cloud_call.h"
#include "src/common/json_fwd.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cloud::api {

inline constexpr std::string_view kAskPath = "/v1/notes/ask";

// Errors name the value and what was expected ("invalid type: string, expected i64 for id").
Result<std::int64_t> read_i64(const Json &value, std::string_view what);
Result<std::string> read_text(const Json &value, std::string_view what);

// The members of a record, by name from an object or by place (`names` in order) from an array.
struct Members {
  const Json &value;
  std::span<const std::string_view> names;

  const Json *find(std::string_view name) const;
  Result<const Json *> required(std::string_view name) const;
  Result<std::int64_t> integer(std::string_view name) const;
  Result<std::string> text(std::string_view name) const;
};

// An object, or an array of `fields` members or one fewer: the last member may be left off an
// array; fewer is unreadable.
Status check_shape(const Json &value, std::string_view type, std::size_t fields);

// An absent (or, in an array record, left off) list is empty.
template <class T, class Read> Result<std::vector<T>> read_items(const Json *list, Read read) {
  if (list == nullptr) return std::vector<T>{};
  if (!list->is_array()) return fail("invalid type: {}, expected a sequence", list->type_name());
  std::vector<T> out;
  out.reserve(list->size());
  for (const Json &item : *list) {
    TRY(one, read(item));
    out.push_back(std::move(one));
  }
  return out;
}

// A record of an answer text (the first of `fields`) and one list (the second), as the replies
// of the note questions and of the answers across meetings both are.
template <class Record, class Item, class ReadItem>
Result<Record> read_answer_record(std::string_view body, std::string_view type,
                                  std::span<const std::string_view> fields, ReadItem read_item) {
  TRY(parsed, parse_json_strict(body));
  TRY_VOID(check_shape(parsed, type, fields.size()));
  Members m{parsed, fields};
  TRY(answer, m.text(fields[0]));
  TRY(list, read_items<Item>(m.find(fields[1]), read_item));
  return Record{std::move(answer), std::move(list)};
}

// The reply of a question across meetings and of a live answer; the knowledge answers read
// `used`.
struct Reply {
  std::string answer{};
  std::vector<std::string> used{};
  bool operator==(const Reply &) const = default;
};
Result<Reply> read_reply(std::string_view body);
CloudResult<Reply> read_answer_reply(const CloudCall &call, std::string_view path,
                                     std::int64_t note_id, const std::string &body);

} // namespace tessaly::cloud::api
