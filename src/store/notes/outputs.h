// The notes the cloud service writes for a meeting (`NoteOutput` and its nested records) and
// their one JSON form, used in the cloud's reply, in the columns of `note_outputs`, in what the
// front end receives and in requests that carry outputs back to the cloud.
//
// Reading is strict: a missing required field, a wrong JSON type or a field named twice fails
// with a serde-style message ("missing field `owner`", "invalid type: null, expected a string",
// "duplicate field `text`", "invalid length 1, expected struct ActionItem with 4 elements").
// The nested records are also accepted as arrays of their values in field order. The column
// readers (`read_*_column`, `read_sections`, ...) are lenient: any fault gives an empty list.
// Writers emit compact JSON with the keys in field order and the optional members left out.
#pragma once

#include "src/common/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::store {

using OrderedJson = nlohmann::ordered_json;

struct ActionItem {
  std::string text{};
  std::string owner{};
  std::optional<std::string> due{};
  std::optional<std::int64_t> at_ms{};
  bool operator==(const ActionItem &) const = default;
};

struct Bullet {
  std::string text{};
  std::vector<std::string> sub{};
  bool operator==(const Bullet &) const = default;
};

struct Section {
  std::string heading{};
  std::vector<Bullet> bullets{};
  bool operator==(const Section &) const = default;
};

struct Highlight {
  std::int64_t at_ms = 0;
  std::string text{};
  bool operator==(const Highlight &) const = default;
};

struct NoteOutput {
  std::string title{};
  std::string type{};
  std::vector<std::string> summary{};
  std::vector<std::string> decisions{};
  std::vector<ActionItem> action_items{};
  std::vector<std::string> open_questions{};
  std::vector<Highlight> highlights{};
  std::optional<std::string> overview{};
  std::vector<Section> sections{};
  bool operator==(const NoteOutput &) const = default;
};

// Column readers: the whole text must be one JSON value (white space around it allowed).
Result<std::vector<ActionItem>> read_action_items(std::string_view text);
std::vector<ActionItem> read_action_items_column(std::string_view text);
std::vector<Section> read_sections(std::string_view text);
std::vector<Highlight> read_highlights(std::string_view text);
std::vector<std::string> read_string_list(std::string_view text);
// Strict forms of the last two, for callers that must tell a fault from an empty list.
Result<std::vector<Section>> parse_sections(std::string_view text);
Result<std::vector<std::string>> parse_string_list(std::string_view text);

// Compact JSON text for the columns.
std::string action_items_to_json(const std::vector<ActionItem> &items);
std::string sections_to_json(const std::vector<Section> &sections);
std::string highlights_to_json(const std::vector<Highlight> &highlights);
std::string strings_to_json(const std::vector<std::string> &strings);

// The same texts appended to `out`, for answers written straight into a string.
void append_action_items_json(std::string &out, const std::vector<ActionItem> &items);
void append_strings_json(std::string &out, const std::vector<std::string> &strings);

// The same shapes as JSON values, for answers that embed them.
OrderedJson action_items_value(const std::vector<ActionItem> &items);
OrderedJson sections_value(const std::vector<Section> &sections);
OrderedJson highlights_value(const std::vector<Highlight> &highlights);
OrderedJson strings_value(const std::vector<std::string> &strings);

// Compact text of any JSON value, as every writer of this subsystem emits it (invalid UTF-8 in
// stored text is replaced rather than failing).
std::string compact_json(const OrderedJson &value);

// The nine output members of the cloud's reply object (other members are left alone).
Result<NoteOutput> read_note_output(const nlohmann::json &reply);
Result<NoteOutput> read_note_output(const OrderedJson &reply);

// The outputs as a request-body object: `overview` only when present, `sections` only when
// not empty.
OrderedJson write_note_output(const NoteOutput &output);

} // namespace tessaly::store
