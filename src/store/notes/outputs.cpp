// Readers and writers of the note output records. Text is parsed into a small tree that keeps
// every object member in order, repeats included, and keeps the kind of each number (signed,
// unsigned, float), because the record rules depend on both; nlohmann's own tree would drop a
// repeated key and the cloud's reply arrives already parsed, so both feed the same tree.
#include "src/store/notes/outputs.h"

#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/json_text.h"

#include <fmt/format.h>

#include <limits>
#include <span>
#include <utility>

namespace tessaly::store {
namespace {

// Converts note records between JSON and structs. Column text holding strings or action items goes
// first to `QuickReader`; whatever that declines, and other column text, goes through `TreeSax`
// into a `Node` tree, and a reply already parsed by nlohmann is copied into the same tree by
// `tree_of`. The `read_*` functions check that tree by way of `read_list`, `read_fields` and
// `read_record`, and hand the first fault up as an error. Writing goes through `OrderedJson`
// values or, for strings and action items, straight into a string, and both ways must keep the
// same keys in the same order.
struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t uinteger = 0;
  double real = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

Node make_node(Node::Kind kind) {
  Node node;
  node.kind = kind;
  return node;
}

// Builds the tree from parser events without recursion. `open_` holds the containers not yet
// closed, outermost first, and `keys_` holds one pending key for each of them, so the two must be
// pushed and popped together. Returning false from an event stops the parse.
class TreeSax : public nlohmann::json_sax<nlohmann::json> {
public:
  bool null() override { return put(Node{}); }
  bool boolean(bool value) override {
    Node node = make_node(Node::Kind::Bool);
    node.boolean = value;
    return put(std::move(node));
  }
  bool number_integer(number_integer_t value) override {
    Node node = make_node(Node::Kind::Int);
    node.integer = value;
    return put(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    Node node = make_node(Node::Kind::Uint);
    node.uinteger = value;
    return put(std::move(node));
  }
  bool number_float(number_float_t value, const string_t &) override {
    Node node = make_node(Node::Kind::Float);
    node.real = value;
    return put(std::move(node));
  }
  bool string(string_t &value) override {
    Node node = make_node(Node::Kind::String);
    node.text = std::move(value);
    return put(std::move(node));
  }
  // JSON text cannot produce this event. The override is there because the base class declares it
  // pure, and it refuses without setting a message.
  bool binary(binary_t &) override { return false; }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    open_.push_back(make_node(Node::Kind::Object));
    keys_.emplace_back();
    return true;
  }
  // The key waits here until its value arrives. A nested container pushes its own entry, so in
  // `{"a":{"b":1}}` the `a` is still in place when the inner object is closed and attached.
  bool key(string_t &name) override {
    keys_.back() = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    open_.push_back(make_node(Node::Kind::Array));
    // An array has no keys, but the empty entry keeps `keys_` as deep as `open_`; without it
    // `close` would pop the key of the enclosing object.
    keys_.emplace_back();
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string &,
                   const nlohmann::detail::exception &ex) override {
    error = ex.what();
    return false;
  }

  Node root;
  std::string error;

private:
  // The records nest four levels deep; the shared limit keeps hostile text from exhausting the
  // stack when the tree is torn down.
  bool too_deep() {
    // Checked before the push, so exactly `kMaxJsonDepth` containers may be open at once and the
    // next one is refused. The message has to be set here, because the parser does not call
    // `parse_error` when a handler returns false.
    if (open_.size() < kMaxJsonDepth) return false;
    error = kTooDeepMessage;
    return true;
  }

  // Attaches a finished value to the innermost open container, or makes it the root when none is
  // open. Members are appended without looking for an equal key, which is what lets `read_fields`
  // see repeats later.
  bool put(Node node) {
    if (open_.empty()) {
      root = std::move(node);
    } else if (open_.back().kind == Node::Kind::Object) {
      open_.back().members.emplace_back(keys_.back(), std::move(node));
    } else {
      open_.back().items.push_back(std::move(node));
    }
    return true;
  }
  bool close() {
    // The container is taken off both stacks before `put` runs, so that `put` sees the parent and
    // the parent's key. With the old order it would be appended to itself.
    Node node = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return put(std::move(node));
  }

  std::vector<Node> open_;
  std::vector<std::string> keys_;
};

Result<Node> parse_tree(std::string_view text) {
  TreeSax sax;
  // The final `true` makes the parser demand the end of input after the value, so `[] x` is an
  // error and not an empty list.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                            nlohmann::json::input_format_t::json, true);
  // `error` stays empty when a handler refused without a message, hence the general text.
  if (!ok) return fail(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  return std::move(sax.root);
}

// Copies an nlohmann value into a `Node`, recursively. It is a template because the plain and the
// ordered JSON types iterate their objects differently: sorted by key in the first, in insertion
// order in the second. Member order in the tree follows that.
template <class J> Node tree_of(const J &value) {
  Node node;
  switch (value.type()) {
  case nlohmann::json::value_t::boolean:
    node.kind = Node::Kind::Bool;
    node.boolean = value.template get<bool>();
    break;
  case nlohmann::json::value_t::number_integer:
    node.kind = Node::Kind::Int;
    node.integer = value.template get<std::int64_t>();
    break;
  case nlohmann::json::value_t::number_unsigned:
    node.kind = Node::Kind::Uint;
    node.uinteger = value.template get<std::uint64_t>();
    break;
  case nlohmann::json::value_t::number_float:
    node.kind = Node::Kind::Float;
    node.real = value.template get<double>();
    break;
  case nlohmann::json::value_t::string:
    node.kind = Node::Kind::String;
    node.text = value.template get<std::string>();
    break;
  case nlohmann::json::value_t::array:
    node.kind = Node::Kind::Array;
    for (const auto &item : value)
      node.items.push_back(tree_of(item));
    break;
  case nlohmann::json::value_t::object:
    node.kind = Node::Kind::Object;
    for (auto it = value.begin(); it != value.end(); ++it) {
      node.members.emplace_back(it.key(), tree_of(it.value()));
    }
    break;
  // Null ends up here and keeps the node's default kind; so does any kind that JSON text cannot
  // express.
  default: break;
  }
  return node;
}

// Names the value found for an error message. Scalars are shown with their content, while
// containers are only named, so a message does not carry a whole nested list.
std::string describe(const Node &node) {
  switch (node.kind) {
  case Node::Kind::Null: return "null";
  case Node::Kind::Bool: return fmt::format("boolean `{}`", node.boolean);
  case Node::Kind::Int: return fmt::format("integer `{}`", node.integer);
  case Node::Kind::Uint: return fmt::format("integer `{}`", node.uinteger);
  case Node::Kind::Float: return fmt::format("floating point `{}`", node.real);
  case Node::Kind::String: return fmt::format("string \"{}\"", node.text);
  case Node::Kind::Array: return "sequence";
  case Node::Kind::Object: return "map";
  }
  return "value";
}

tl::unexpected<Error> invalid_type(const Node &node, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe(node), expected);
}

Result<std::string> read_text(const Node &node) {
  if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
  return node.text;
}

// Null and an absent field both end as an empty optional; any other kind that is not a string is
// an error, not a missing value.
Result<std::optional<std::string>> read_optional_text(const Node &node) {
  if (node.kind == Node::Kind::Null) return std::optional<std::string>{};
  if (node.kind != Node::Kind::String) return invalid_type(node, "a string");
  return std::optional<std::string>{node.text};
}

// The parser reports `5` as unsigned and `-5` as signed, so both kinds must be taken. An unsigned
// value above the signed maximum, such as 9223372036854775808, gets "invalid value" since its type
// is right and only its range is wrong. A float is refused even when whole: `1.0` is an invalid
// type.
Result<std::int64_t> read_i64(const Node &node) {
  if (node.kind == Node::Kind::Int) return node.integer;
  if (node.kind == Node::Kind::Uint) {
    if (node.uinteger <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(node.uinteger);
    }
    return fail("invalid value: integer `{}`, expected i64", node.uinteger);
  }
  return invalid_type(node, "i64");
}

// An action item's time: any value is accepted, only an integer in range becomes the time.
std::optional<std::int64_t> read_lenient_i64(const Node &node) {
  // A time of `12.5`, `"12"` or `null` therefore leaves the item without a time, where the same
  // value in a highlight fails the whole record.
  auto value = read_i64(node);
  if (!value) return std::nullopt;
  return *value;
}

// Reads each element with `read_item` in order and stops at the first fault. The elements read
// before it are dropped, so a caller gets the full list or an error, not a shortened list.
template <class T, class F> Result<std::vector<T>> read_list(const Node &node, F &&read_item) {
  if (node.kind != Node::Kind::Array) return invalid_type(node, "a sequence");
  std::vector<T> items;
  items.reserve(node.items.size());
  for (const Node &item : node.items) {
    TRY(value, read_item(item));
    items.push_back(std::move(value));
  }
  return items;
}

Result<std::vector<std::string>> read_strings(const Node &node) {
  return read_list<std::string>(node, read_text);
}

// The members of an object that name one of `fields`, with the duplicate check; `read` gets the
// field's index and its value. Returns which fields were seen.
template <class F>
Result<std::vector<bool>> read_fields(const Node &object, std::span<const std::string_view> fields,
                                      F &&read) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto &[key, value] : object.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A key that matches no field runs through the whole loop and is ignored, even when it is
      // repeated or its value has an unexpected shape.
      if (key != fields[i]) continue;
      // The repeat is refused before its value is read, so `{"text":"a","text":5}` reports the
      // duplicate and not the wrong type.
      if (seen[i]) return fail("duplicate field `{}`", key);
      seen[i] = true;
      TRY_VOID(read(i, value));
      break;
    }
  }
  return seen;
}

// The first required field that was not seen, in field order.
Status check_required(const std::vector<bool> &seen, std::span<const std::string_view> fields,
                      std::span<const bool> required) {
  // `fields`, `required` and `seen` are parallel lists indexed by field number and must have the
  // same length.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (required[i] && !seen[i]) return fail("missing field `{}`", fields[i]);
  }
  return {};
}

// Moves a read value into its field, or passes the error on.
template <class Field, class Value> Status assign(Field &field, Value value) {
  if (!value) return tl::unexpected(value.error());
  field = std::move(*value);
  return {};
}

// One nested record in either form: an object of its fields or an array of their values in
// field order, of which the first `min_length` are required.
template <class F>
Status read_record(const Node &node, std::string_view record,
                   std::span<const std::string_view> fields, std::span<const bool> required,
                   std::size_t min_length, F &&read) {
  // The array form does not use `required`; `min_length` does that work, so it must equal the
  // number of leading required fields. For an action item, `["Send plan","Ana"]` sets text and
  // owner and leaves the other two at their defaults, one element is too short and five are too
  // many.
  if (node.kind == Node::Kind::Array) {
    const std::size_t n = node.items.size();
    if (n < min_length) {
      return fail("invalid length {}, expected struct {} with {} elements", n, record,
                  fields.size());
    }
    if (n > fields.size()) return fail("invalid length {}, expected fewer elements in array", n);
    for (std::size_t i = 0; i < n; ++i) {
      if (auto ok = read(i, node.items[i]); !ok) return ok;
    }
    return {};
  }
  if (node.kind != Node::Kind::Object) return invalid_type(node, fmt::format("struct {}", record));
  // Faults inside the members present are reported before missing ones: an object with a bad
  // `text` and no `owner` fails on `text`.
  TRY(seen, read_fields(node, fields, read));
  return check_required(seen, fields, required);
}

Result<ActionItem> read_action_item(const Node &node) {
  static constexpr std::string_view fields[] = {"text", "owner", "due", "at_ms"};
  static constexpr bool required[] = {true, true, false, false};
  ActionItem item;
  // The case numbers are positions in `fields`. Reordering that list without the switch would put
  // values in the wrong members, and it would also change the meaning of the array form.
  const auto read = [&](std::size_t i, const Node &value) -> Status {
    switch (i) {
    case 0: return assign(item.text, read_text(value));
    case 1: return assign(item.owner, read_text(value));
    case 2: return assign(item.due, read_optional_text(value));
    // This field cannot fail, so the optional is stored directly without `assign`.
    default: item.at_ms = read_lenient_i64(value); return {};
    }
  };
  TRY_VOID(read_record(node, "ActionItem", fields, required, 2, read));
  return item;
}

Result<Bullet> read_bullet(const Node &node) {
  static constexpr std::string_view fields[] = {"text", "sub"};
  static constexpr bool required[] = {true, false};
  Bullet bullet;
  const auto read = [&](std::size_t i, const Node &value) -> Status {
    if (i == 0) return assign(bullet.text, read_text(value));
    // Leaving `sub` out gives an empty list, but an explicit null is an error, because
    // `read_strings` accepts only an array.
    return assign(bullet.sub, read_strings(value));
  };
  TRY_VOID(read_record(node, "Bullet", fields, required, 1, read));
  return bullet;
}

Result<Section> read_section(const Node &node) {
  static constexpr std::string_view fields[] = {"heading", "bullets"};
  static constexpr bool required[] = {true, true};
  Section section;
  const auto read = [&](std::size_t i, const Node &value) -> Status {
    if (i == 0) return assign(section.heading, read_text(value));
    return assign(section.bullets, read_list<Bullet>(value, read_bullet));
  };
  TRY_VOID(read_record(node, "Section", fields, required, 2, read));
  return section;
}

Result<Highlight> read_highlight(const Node &node) {
  static constexpr std::string_view fields[] = {"at_ms", "text"};
  static constexpr bool required[] = {true, true};
  Highlight highlight;
  const auto read = [&](std::size_t i, const Node &value) -> Status {
    if (i == 0) return assign(highlight.at_ms, read_i64(value));
    return assign(highlight.text, read_text(value));
  };
  TRY_VOID(read_record(node, "Highlight", fields, required, 2, read));
  return highlight;
}

Result<NoteOutput> read_output_members(const Node &reply) {
  static constexpr std::string_view fields[] = {"title",      "type",         "summary",
                                                "decisions",  "action_items", "open_questions",
                                                "highlights", "overview",     "sections"};
  static constexpr bool required[] = {true, true, true, true, true, true, true, false, false};
  // Unlike the nested records, the output itself has no array form, which is why this calls
  // `read_fields` directly and not `read_record`.
  if (reply.kind != Node::Kind::Object) return invalid_type(reply, "struct NoteOutput");
  NoteOutput output;
  const auto read = [&](std::size_t i, const Node &value) -> Status {
    switch (i) {
    case 0: return assign(output.title, read_text(value));
    case 1: return assign(output.type, read_text(value));
    case 2: return assign(output.summary, read_strings(value));
    case 3: return assign(output.decisions, read_strings(value));
    case 4: return assign(output.action_items, read_list<ActionItem>(value, read_action_item));
    case 5: return assign(output.open_questions, read_strings(value));
    case 6: return assign(output.highlights, read_list<Highlight>(value, read_highlight));
    case 7: return assign(output.overview, read_optional_text(value));
    // `sections` may be missing but not null, whereas `overview` in the case above may be either.
    default: return assign(output.sections, read_list<Section>(value, read_section));
    }
  };
  TRY(seen, read_fields(reply, fields, read));
  TRY_VOID(check_required(seen, fields, required));
  return output;
}

// A quick reader of the shapes the writers here store, used for the columns read for every
// note of the list: an array of strings, or of action items as objects of their own members
// with plain values. It takes no escapes, no other members and no other forms; on anything it
// does not take it gives nothing and the full reader decides, so both read every text alike.
class QuickReader {
public:
  explicit QuickReader(std::string_view text) : text_(text) {}

  std::optional<std::vector<std::string>> strings() {
    std::vector<std::string> items;
    if (!open('[')) return std::nullopt;
    // The empty list is settled before the loop, so inside it an element must follow each comma
    // and `["a",]` is declined.
    if (!close(']')) {
      do {
        std::string item;
        if (!string(item)) return std::nullopt;
        items.push_back(std::move(item));
      } while (comma());
      if (!close(']')) return std::nullopt;
    }
    // Text after the closing bracket is declined too, which leaves the error to the full reader.
    // An empty list is still a result: `[]` gives an optional that holds an empty vector.
    return finished() ? std::optional(std::move(items)) : std::nullopt;
  }

  std::optional<std::vector<ActionItem>> action_items() {
    std::vector<ActionItem> items;
    if (!open('[')) return std::nullopt;
    if (!close(']')) {
      do {
        ActionItem item;
        if (!action_item(item)) return std::nullopt;
        items.push_back(std::move(item));
      } while (comma());
      if (!close(']')) return std::nullopt;
    }
    return finished() ? std::optional(std::move(items)) : std::nullopt;
  }

private:
  // Reads one item in object form, with its members in any order. False means only that the quick
  // way does not apply; the partly filled `item` is then thrown away with the list.
  bool action_item(ActionItem &item) {
    bool seen[4] = {false, false, false, false};
    if (!open('{')) return false;
    if (!close('}')) {
      do {
        std::string key;
        if (!string(key) || !open(':')) return false;
        int field = key == "text"    ? 0
                    : key == "owner" ? 1
                    : key == "due"   ? 2
                    : key == "at_ms" ? 3
                                     : -1;
        // The test for an unknown key must come first, since -1 cannot index `seen`. Both cases
        // are left to the full reader, which skips unknown members and reports repeated ones.
        if (field < 0 || seen[field]) return false;
        seen[field] = true;
        bool read = false;
        switch (field) {
        case 0: read = string(item.text); break;
        case 1: read = string(item.owner); break;
        case 2:
          if (word("null")) {
            read = true;
          } else {
            item.due.emplace();
            read = string(*item.due);
          }
          break;
        // Null leaves the time empty. Other values that are not plain integers are declined here
        // although the full reader accepts them as no time.
        default: read = word("null") || integer(item.at_ms);
        }
        if (!read) return false;
      } while (comma());
      if (!close('}')) return false;
    }
    // Without `text` or `owner` the item is declined, so the full reader produces the "missing
    // field" message.
    return seen[0] && seen[1];
  }

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool open(char c) {
    space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool close(char c) { return open(c); }
  bool comma() {
    space();
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      return true;
    }
    return false;
  }
  bool finished() {
    space();
    return at_ == text_.size();
  }
  bool word(std::string_view name) {
    space();
    if (text_.substr(at_, name.size()) != name) return false;
    at_ += name.size();
    return true;
  }
  // Plain text between quotes: no backslash, no control character, well-formed UTF-8.
  bool string(std::string &out) {
    if (!open('"')) return false;
    const std::size_t start = at_;
    for (; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      // The cast matters where `char` is signed: bytes of non-ASCII characters would otherwise be
      // negative and count as control characters.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20 || c == '\\') return false;
    }
    if (at_ >= text_.size()) return false;
    const std::string_view body = text_.substr(start, at_ - start);
    // Steps over the closing quote, so `at_` stands just past the string for the next token.
    ++at_;
    if (!text::is_valid_utf8(body)) return false;
    out.assign(body);
    return true;
  }
  // At most 18 digits, so the value fits either integer kind of the full reader.
  bool integer(std::optional<std::int64_t> &out) {
    space();
    std::size_t end = at_;
    const bool negative = end < text_.size() && text_[end] == '-';
    if (negative) ++end;
    const std::size_t digits = end;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9')
      ++end;
    const std::size_t count = end - digits;
    // A leading zero is allowed only for `0` itself, because JSON has no numbers such as `012`.
    if (count == 0 || count > 18 || (count > 1 && text_[digits] == '0')) return false;
    // For `12.5` or `1e3` the digits before the mark would look like a complete integer, so the
    // whole number is declined.
    if (end < text_.size() && (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E'))
      return false;
    std::int64_t value = 0;
    for (std::size_t i = digits; i < end; ++i)
      value = value * 10 + (text_[i] - '0');
    out = negative ? -value : value;
    at_ = end;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

template <class T, class F>
Result<std::vector<T>> read_column(std::string_view text, F &&read_item) {
  TRY(tree, parse_tree(text));
  return read_list<T>(tree, read_item);
}

// One faulty element empties the whole list, since `read_list` gives no partial result: nine good
// items and one without an owner read as none.
template <class T> std::vector<T> or_empty(Result<std::vector<T>> value) {
  if (!value) return {};
  return std::move(*value);
}

// `OrderedJson` keeps insertion order, so the order of these assignments is the key order of the
// output. `append_action_items_json` writes the same layout by hand, and a field changed in one
// must be changed in the other.
OrderedJson action_item_value(const ActionItem &item) {
  OrderedJson value = OrderedJson::object();
  value["text"] = item.text;
  value["owner"] = item.owner;
  if (item.due) value["due"] = *item.due;
  if (item.at_ms) value["at_ms"] = *item.at_ms;
  return value;
}

} // namespace

OrderedJson strings_value(const std::vector<std::string> &strings) {
  OrderedJson value = OrderedJson::array();
  for (const auto &text : strings)
    value.push_back(text);
  return value;
}

Result<std::vector<ActionItem>> read_action_items(std::string_view text) {
  // An empty optional is not an error, only a request for the second pass, which parses the text
  // again from its start.
  if (auto items = QuickReader(text).action_items()) return std::move(*items);
  return read_column<ActionItem>(text, read_action_item);
}

std::vector<ActionItem> read_action_items_column(std::string_view text) {
  return or_empty(read_action_items(text));
}

Result<std::vector<Section>> parse_sections(std::string_view text) {
  return read_column<Section>(text, read_section);
}

Result<std::vector<std::string>> parse_string_list(std::string_view text) {
  if (auto items = QuickReader(text).strings()) return std::move(*items);
  return read_column<std::string>(text, read_text);
}

std::vector<Section> read_sections(std::string_view text) {
  return or_empty(parse_sections(text));
}

std::vector<Highlight> read_highlights(std::string_view text) {
  return or_empty(read_column<Highlight>(text, read_highlight));
}

std::vector<std::string> read_string_list(std::string_view text) {
  return or_empty(parse_string_list(text));
}

OrderedJson action_items_value(const std::vector<ActionItem> &items) {
  OrderedJson value = OrderedJson::array();
  for (const auto &item : items)
    value.push_back(action_item_value(item));
  return value;
}

OrderedJson sections_value(const std::vector<Section> &sections) {
  OrderedJson value = OrderedJson::array();
  for (const auto &section : sections) {
    OrderedJson bullets = OrderedJson::array();
    for (const auto &bullet : section.bullets) {
      OrderedJson entry = OrderedJson::object();
      entry["text"] = bullet.text;
      // `sub` is written even when empty, as in `{"text":"Budget","sub":[]}`, unlike the optional
      // members of an action item.
      entry["sub"] = strings_value(bullet.sub);
      bullets.push_back(std::move(entry));
    }
    OrderedJson entry = OrderedJson::object();
    entry["heading"] = section.heading;
    entry["bullets"] = std::move(bullets);
    value.push_back(std::move(entry));
  }
  return value;
}

OrderedJson highlights_value(const std::vector<Highlight> &highlights) {
  OrderedJson value = OrderedJson::array();
  for (const auto &highlight : highlights) {
    OrderedJson entry = OrderedJson::object();
    entry["at_ms"] = highlight.at_ms;
    entry["text"] = highlight.text;
    value.push_back(std::move(entry));
  }
  return value;
}

std::string compact_json(const OrderedJson &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_action_items_json(std::string &out, const std::vector<ActionItem> &items) {
  out += '[';
  for (const ActionItem &item : items) {
    // Comparing addresses finds the first element without a counter; this relies on `item` being a
    // reference into `items`. `front()` is not reached for an empty list, which gives `[]`.
    if (&item != &items.front()) out += ',';
    out += "{\"text\":";
    append_json_string(out, item.text);
    out += ",\"owner\":";
    append_json_string(out, item.owner);
    if (item.due) {
      out += ",\"due\":";
      append_json_string(out, *item.due);
    }
    if (item.at_ms) {
      out += ",\"at_ms\":";
      append_json_integer(out, *item.at_ms);
    }
    out += '}';
  }
  out += ']';
}

void append_strings_json(std::string &out, const std::vector<std::string> &strings) {
  out += '[';
  for (const std::string &text : strings) {
    if (&text != &strings.front()) out += ',';
    append_json_string(out, text);
  }
  out += ']';
}

std::string action_items_to_json(const std::vector<ActionItem> &items) {
  std::string out;
  append_action_items_json(out, items);
  return out;
}

std::string sections_to_json(const std::vector<Section> &sections) {
  return compact_json(sections_value(sections));
}

std::string highlights_to_json(const std::vector<Highlight> &highlights) {
  return compact_json(highlights_value(highlights));
}

std::string strings_to_json(const std::vector<std::string> &strings) {
  std::string out;
  append_strings_json(out, strings);
  return out;
}

Result<NoteOutput> read_note_output(const nlohmann::json &reply) {
  // A plain `json` object is walked in sorted key order, so with both `title` and `summary` wrong
  // the error names `summary`. The overload for `OrderedJson` names whichever comes first in the
  // reply.
  return read_output_members(tree_of(reply));
}

Result<NoteOutput> read_note_output(const OrderedJson &reply) {
  return read_output_members(tree_of(reply));
}

OrderedJson write_note_output(const NoteOutput &output) {
  OrderedJson value = OrderedJson::object();
  value["title"] = output.title;
  value["type"] = output.type;
  value["summary"] = strings_value(output.summary);
  value["decisions"] = strings_value(output.decisions);
  value["action_items"] = action_items_value(output.action_items);
  value["open_questions"] = strings_value(output.open_questions);
  value["highlights"] = highlights_value(output.highlights);
  // These two are the members that `read_output_members` does not require, so an object written
  // without them reads back to an equal `NoteOutput`.
  if (output.overview) value["overview"] = *output.overview;
  if (!output.sections.empty()) value["sections"] = sections_value(output.sections);
  return value;
}

} // namespace tessaly::store
