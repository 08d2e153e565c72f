/*
 * Reads JSON text into a tree through SAX events, and finds a member's raw text without building
 * one. The public parsers all go through parse_strict and differ only in the tree type, the rule
 * for repeated names and whether the error text is kept. StrictSax holds one frame for each open
 * container, and each value is stored in the container of the top frame. The scanners behind
 * member_text check very little themselves, so they depend on a text that a parser has already
 * accepted.
 */
#include "src/common/strict_json.h"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tessaly {
namespace {

// The two fixed rules: the strict readers refuse a repeat of any name, the lenient ones let the
// later value replace the earlier.
bool refuse_every_repeat(std::string_view) {
  return true;
}
bool refuse_no_repeat(std::string_view) {
  return false;
}

// Builds the document like nlohmann's own DOM parser, but keeps the member names of each open
// object (with each one's place) so a repeated name is caught where it stands, and stops at the
// first container that would open too deep. A new member of an object that keeps its members in
// order is appended without the search for its name that the object's own insert makes, so an
// object of a million members reads in time linear in their number.
template <class Json> class StrictSax : public nlohmann::json_sax<Json> {
public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictSax(Json &root, RepeatRule refused) : root_(root), refused_(refused) {}

  // A handler that returns false stops the parse. Scalars cannot open a level, so they are stored
  // without a depth check.
  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t &) override { return put(value); }
  bool string(string_t &value) override { return put(value); }
  bool binary(binary_t &value) override { return put(Json::binary(value)); }

  bool start_object(std::size_t) override {
    // Checked before the container is made, so a refused level never becomes part of the tree.
    if (too_deep()) return false;
    Json *object = put_container(Json::object());
    stack_.push_back(Frame{object, {}, {}, {}});
    return true;
  }
  bool key(string_t &name) override {
    Frame &frame = stack_.back();
    // The size is read before the insertion, so a new name gets the index its member will have. In
    // {"a":1,"b":2,"a":3} the places are a=0 and b=1; the second a is not added and keeps place 0.
    const auto [place, added] = frame.keys.try_emplace(name, frame.keys.size());
    if (!added && refused_(name)) {
      error = "duplicate member \"" + name + "\"";
      return false;
    }
    frame.pending_key = name;
    // Set afresh for each key, since a place left from an earlier repeat would send this value to
    // the wrong member.
    frame.pending_place = added ? std::nullopt : std::optional<std::size_t>(place->second);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    Json *array = put_container(Json::array());
    stack_.push_back(Frame{array, {}, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string &,
                   const nlohmann::detail::exception &ex) override {
    // Keeps nlohmann's message for parse_strict. A refusal by key() or too_deep() sets the error
    // itself and does not pass through here.
    error = ex.what();
    error_position = position;
    return false;
  }

  std::string error;
  std::size_t error_position = 0;

private:
  // An open container. The pointer leads into the parent's own storage and stays valid because
  // only the innermost container grows: the parent gets no new element until this frame is popped.
  struct Frame {
    Json *container;
    std::string pending_key;
    std::optional<std::size_t> pending_place; // a repeated name: the member it names again
    std::unordered_map<std::string, std::size_t> keys;
  };

  bool too_deep() {
    // The stack holds the containers already open, so the 128th level still opens and the 129th is
    // refused.
    if (stack_.size() < kMaxJsonDepth) return false;
    error = kTooDeepMessage;
    return true;
  }

  template <class V> bool put(V &&value) {
    put_container(Json(std::forward<V>(value)));
    return true;
  }

  // Stores a value where the parse stands (the root, the pending member or the array's end) and
  // returns its address in the tree, which start_object and start_array keep in their frame.
  Json *put_container(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame &frame = stack_.back();
    if (frame.container->is_object()) {
      auto &members = frame.container->template get_ref<typename Json::object_t &>();
      if constexpr (std::is_same_v<Json, OrderedJson>) {
        // The members are a vector of pairs: a new name goes at the end, a repeated one
        // replaces the value at its place.
        Json *slot = nullptr;
        if (frame.pending_place) {
          slot = &(members.begin() + static_cast<std::ptrdiff_t>(*frame.pending_place))->second;
        } else {
          // The key can be moved from, as key() assigns it again before the next member's value
          // arrives.
          members.emplace_back(std::move(frame.pending_key), Json());
          slot = &members.back().second;
        }
        *slot = std::move(value);
        return slot;
      } else {
        // The plain object finds the name itself, so a repeated name overwrites its value and
        // pending_place is not needed.
        Json &slot = members[frame.pending_key];
        slot = std::move(value);
        return &slot;
      }
    }
    frame.container->push_back(std::move(value));
    return &frame.container->back();
  }

  Json &root_;
  RepeatRule refused_;
  std::vector<Frame> stack_;
};

template <class J> Result<J> parse_strict(std::string_view text, RepeatRule refused) {
  J root;
  StrictSax<J> sax(root, refused);
  // The last argument makes the parser demand the end of the text after the value, so "1 2" is an
  // error.
  const bool ok = J::sax_parse(text.begin(), text.end(), &sax, J::input_format_t::json, true);
  if (!ok) {
    // Reached when the parse stopped without a handler leaving a message.
    if (sax.error.empty()) return fail("invalid JSON");
    return fail(sax.error);
  }
  return root;
}

} // namespace

Result<Json> parse_json_strict(std::string_view text) {
  return parse_strict<Json>(text, refuse_every_repeat);
}

Result<OrderedJson> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<OrderedJson>(text, refuse_every_repeat);
}

Result<Json> parse_json_strict(std::string_view text, RepeatRule refused) {
  return parse_strict<Json>(text, refused);
}

std::optional<Json> parse_json(std::string_view text) {
  auto parsed = parse_strict<Json>(text, refuse_no_repeat);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<OrderedJson> parse_ordered_json(std::string_view text) {
  auto parsed = parse_strict<OrderedJson>(text, refuse_no_repeat);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

// Skips just the four characters JSON allows as white space between tokens.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    ++at;
  return at;
}

// `at` is at a string's opening quote: the place after its closing one.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\')
      ++at;
    else if (text[at] == '"')
      return at + 1;
  }
  return kNowhere;
}

// `at` is at the start of a value: the place after its end.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNowhere;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] == '{' || text[at] == '[') {
    // One count serves both bracket kinds, since in a text that has parsed they already pair up.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        // Strings are jumped over whole, because brackets in them must not count: in ["]",1] the
        // first ] is text and the second one ends the value.
        at = string_end(text, at);
        if (at == kNowhere) return kNowhere;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return kNowhere;
  }
  // A number, true, false or null runs up to the next separator, so 1.0 followed by } gives the
  // three characters of 1.0.
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
         text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
    ++at;
  return at;
}

} // namespace

std::optional<std::string_view> member_text(std::string_view object_text, std::string_view name) {
  const std::string_view text = object_text;
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_space(text, at + 1);
  // Each pass takes one member and goes on only after a comma. An empty object has no quote here
  // and gives nothing.
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = string_end(text, at);
    if (key_end == kNowhere) return std::nullopt;
    // The name as written may spell letters with escapes.
    const auto key = parse_json(text.substr(at, key_end - at));
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_space(text, at + 1);
    const std::size_t end = value_end(text, at);
    if (end == kNowhere) return std::nullopt;
    if (key && key->is_string() && key->get_ref<const std::string &>() == name)
      return text.substr(at, end - at);
    at = skip_space(text, end);
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    at = skip_space(text, at + 1);
  }
  return std::nullopt;
}

std::string describe_json_value(const Json &value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>());
  // Must come before is_number, which is also true for integers. Unsigned values count as integers
  // here as well.
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.dump());
  if (value.is_number()) return fmt::format("floating point `{}`", value.dump());
  // dump() adds the quotes and escapes, so a string holding a quote or a line break stays readable
  // on one line.
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_array()) return "sequence";
  return "map";
}

tl::unexpected<Error> invalid_json_type(const Json &value, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe_json_value(value), expected);
}

} // namespace tessaly
