#include "src/common/strict_json.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

namespace tessaly {
namespace {

bool refuse_every_repeat(std::string_view) {
  return true;
}
bool refuse_no_repeat(std::string_view) {
  return false;
}

// Builds the document like nlohmann's own DOM parser, but keeps the member names of each open
// object so a repeated name is caught where it stands, and stops at the first container that
// would open too deep.
template <class Json> class StrictSax : public nlohmann::json_sax<Json> {
public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictSax(Json &root, RepeatRule refused) : root_(root), refused_(refused) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t &) override { return put(value); }
  bool string(string_t &value) override { return put(value); }
  bool binary(binary_t &value) override { return put(Json::binary(value)); }

  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    Json *object = put_container(Json::object());
    stack_.push_back(Frame{object, {}, {}});
    return true;
  }
  bool key(string_t &name) override {
    Frame &frame = stack_.back();
    if (!frame.keys.insert(name).second && refused_(name)) {
      error = "duplicate member \"" + name + "\"";
      return false;
    }
    frame.pending_key = name;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    Json *array = put_container(Json::array());
    stack_.push_back(Frame{array, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string &,
                   const nlohmann::detail::exception &ex) override {
    error = ex.what();
    error_position = position;
    return false;
  }

  std::string error;
  std::size_t error_position = 0;

private:
  struct Frame {
    Json *container;
    std::string pending_key;
    std::set<std::string> keys;
  };

  bool too_deep() {
    if (stack_.size() < kMaxJsonDepth) return false;
    error = kTooDeepMessage;
    return true;
  }

  template <class V> bool put(V &&value) {
    put_container(Json(std::forward<V>(value)));
    return true;
  }

  Json *put_container(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame &frame = stack_.back();
    if (frame.container->is_object()) {
      Json &slot = (*frame.container)[frame.pending_key];
      slot = std::move(value);
      return &slot;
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
  const bool ok = J::sax_parse(text.begin(), text.end(), &sax, J::input_format_t::json, true);
  if (!ok) {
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

std::string describe_json_value(const Json &value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.dump());
  if (value.is_number()) return fmt::format("floating point `{}`", value.dump());
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_array()) return "sequence";
  return "map";
}

tl::unexpected<Error> invalid_json_type(const Json &value, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe_json_value(value), expected);
}

} // namespace tessaly
