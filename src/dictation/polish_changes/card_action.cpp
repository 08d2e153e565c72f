// The shared strict reader refuses a repeated name only for the names a rule picks, so the
// message is read twice when its kind has fields: once refusing a second "kind", then, with
// the kind known, refusing repeats of that kind's own fields, as a kind without fields ignores
// whatever else the object holds.
#include "src/dictation/polish_changes/card_action.h"

#include "src/common/strict_json.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <regex>

namespace tessaly::dictation::polish_changes {
namespace {

// A kind is passed around as its index in this list. The constants below, the cases in
// `without_fields` and the names in the unknown-variant message must change together with it.
constexpr std::array<std::string_view, 7> kKinds = {"size",  "close", "copy",     "undo",
                                                    "retry", "rate",  "configure"};
constexpr std::size_t kSize = 0, kCopy = 2, kRate = 5;

// The rules answer true for a name that may not appear twice. Those for the second reading name
// "kind" again, next to the fields of their own kind.
bool refuse_kind(std::string_view name) {
  return name == "kind";
}
bool refuse_size(std::string_view name) {
  return name == "kind" || name == "panel";
}
bool refuse_copy(std::string_view name) {
  return name == "kind" || name == "text";
}
bool refuse_rate(std::string_view name) {
  return name == "kind" || name == "id" || name == "rating";
}

// The shared reader's wording put as the other messages of this kind read.
Error reworded(Error error) {
  constexpr std::string_view repeat = "duplicate member \"";
  // A view into `error.message`, so trimming it leaves the message itself whole; `format` copies
  // the name before `error` goes away. `duplicate member "text"` becomes "duplicate field `text`".
  std::string_view message = error.message;
  if (message.starts_with(repeat) && message.ends_with('"')) {
    message.remove_prefix(repeat.size());
    message.remove_suffix(1);
    return Error{fmt::format("duplicate field `{}`", message)};
  }
  if (message.find("; expected end of input") != std::string_view::npos) {
    static const std::regex where("line ([0-9]+), column ([0-9]+)");
    std::smatch found;
    if (std::regex_search(error.message, found, where))
      return Error{
          fmt::format("trailing characters at line {} column {}", found[1].str(), found[2].str())};
    return Error{"trailing characters"};
  }
  return error;
}

Result<Json> parse(std::string_view text, RepeatRule rule) {
  auto parsed = parse_json_strict(text, rule);
  if (!parsed) return tl::unexpected(reworded(std::move(parsed).error()));
  return parsed;
}

// The answer is an index into `kKinds`. A value that is no string is a type error, while a string
// outside the list is an unknown variant.
Result<std::size_t> read_kind(const Json &value) {
  if (!value.is_string()) return invalid_json_type(value, "variant identifier");
  return action_kind_from_text(value.get_ref<const std::string &>());
}

Result<bool> read_bool(const Json &value) {
  if (!value.is_boolean()) return invalid_json_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::string> read_text(const Json &value) {
  if (!value.is_string()) return invalid_json_type(value, "a string");
  return value.get<std::string>();
}

Result<std::int64_t> read_i64(const Json &value) {
  // The JSON library counts unsigned numbers as integers too, so the signed ones are picked out
  // first. An unsigned value is checked before the cast: 9223372036854775807 passes and
  // 9223372036854775808 is refused. A fraction such as 1.5 falls through to the type error.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("invalid value: integer `{}`, expected i64", n);
    return static_cast<std::int64_t>(n);
  }
  return invalid_json_type(value, "i64");
}

Result<std::optional<std::int64_t>> read_rating(const Json *value) {
  // A missing rating and an explicit null both mean no rating; anything else must read as an
  // integer.
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>{};
  TRY(n, read_i64(*value));
  return std::optional<std::int64_t>{n};
}

// The fields of a kind, found by name in the object form or by place in the array form.
class Fields {
public:
  // `shape` names the kind's fields for a message of too few elements.
  Fields(const Json &message, std::string_view shape) : message_(message), shape_(shape) {}

  // Null when the field is not there.
  const Json *find(std::string_view name, std::size_t place) const {
    // In the array form the kind is element 0, so a field's place is shifted by one: in ["rate",
    // 7, 1] the id has place 0 and is element 1, and the rating has place 1 and is element 2.
    if (message_.is_array()) return place + 1 < message_.size() ? &message_[place + 1] : nullptr;
    const auto it = message_.find(name);
    return it == message_.end() ? nullptr : &*it;
  }
  Result<const Json *> require(std::string_view name, std::size_t place) const {
    const Json *value = find(name, place);
    if (value != nullptr) return value;
    // The length leaves out the kind, so ["size"] is reported as length 0. The subtraction cannot
    // wrap, because an empty array has already been refused in `read_action` for its missing kind.
    if (message_.is_array())
      return fail("invalid length {}, expected {}", message_.size() - 1, shape_);
    return fail("missing field `{}`", name);
  }

private:
  // Held by reference, so the message must outlive this object and the pointers it gives out.
  const Json &message_;
  std::string_view shape_;
};

// Turns a field's result into an action: an error is passed on unchanged, and `make` runs only
// when there is a value.
template <class T, class F> Result<Action> build(Result<T> value, F &&make) {
  if (!value) return tl::unexpected(value.error());
  return Action{make(std::move(*value))};
}

Result<Action> read_fields(std::size_t kind, const Json &message) {
  switch (kind) {
  case kSize: {
    const Fields fields(message, "struct variant Action::Size with 1 element");
    TRY(panel, fields.require("panel", 0));
    return build(read_bool(*panel), [](bool p) { return card_action::Size{p}; });
  }
  case kCopy: {
    const Fields fields(message, "struct variant Action::Copy with 1 element");
    TRY(text, fields.require("text", 0));
    return build(read_text(*text), [](std::string t) { return card_action::Copy{std::move(t)}; });
  }
  // Every other kind is read as a rating, so the caller must let only size, copy and rate through.
  // The id is read before the rating and its error is reported first. {"kind":"rate","id":7} gives
  // id 7 with no rating.
  default: {
    const Fields fields(message, "struct variant Action::Rate with 2 elements");
    TRY(id_field, fields.require("id", 0));
    TRY(id, read_i64(*id_field));
    return build(read_rating(fields.find("rating", 1)), [&](std::optional<std::int64_t> r) {
      return card_action::Rate{id, r};
    });
  }
  }
}

// The cases are places in `kKinds`, and the default stands for "configure". Kinds with fields must
// not come here, as they would also end up there.
Action without_fields(std::size_t kind) {
  switch (kind) {
  case 1: return card_action::Close{};
  case 3: return card_action::Undo{};
  case 4: return card_action::Retry{};
  default: return card_action::Configure{};
  }
}

} // namespace

Result<std::size_t> action_kind_from_text(std::string_view text) {
  // The match is exact and case-sensitive, so "Copy" is refused.
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == text) return i;
  return fail("unknown variant `{}`, expected one of `size`, `close`, `copy`, `undo`, `retry`, "
              "`rate`, `configure`",
              text);
}

Result<Action> read_action(std::string_view json_text) {
  auto message = parse(json_text, refuse_kind);
  if (!message) return tl::unexpected(message.error());
  if (!message->is_object() && !message->is_array())
    return invalid_json_type(*message, "internally tagged enum Action");

  // Starts as the error that stands when nothing replaces it: for an object without "kind" and for
  // an empty array.
  Result<std::size_t> kind = fail("missing field `kind`");
  if (message->is_object()) {
    if (const auto it = message->find("kind"); it != message->end()) kind = read_kind(*it);
  } else if (!message->empty()) {
    kind = read_kind(message->front());
  }
  if (!kind) return tl::unexpected(kind.error());
  if (*kind != kSize && *kind != kCopy && *kind != kRate) return without_fields(*kind);

  // Only an object has names to repeat, so an array is not read again.
  // {"kind":"copy","text":"a","text":"b"} passes the first reading and is refused here. The new
  // value replaces `message` before `read_fields` takes references into it.
  if (message->is_object()) {
    // Again, now refusing a repeat of this kind's own fields.
    message = parse(json_text, *kind == kSize   ? refuse_size
                               : *kind == kCopy ? refuse_copy
                                                : refuse_rate);
    if (!message) return tl::unexpected(message.error());
  }
  return read_fields(*kind, *message);
}

} // namespace tessaly::dictation::polish_changes
