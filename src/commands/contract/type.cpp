// A recursive-descent reader for the contract's type language, its TypeScript writer and the
// check of a JSON value against a type. The declarations are ours and small, so the reader
// wants them exact: anything it cannot read is an error, never a silent `unknown`.
#include "src/commands/contract/type.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <utility>

namespace tessaly::commands::contract {

namespace {

// A cursor over the text, passed by reference through the read_ functions so that each goes on
// where the last one stopped. It holds only a view, so the string given to parse_type must outlive
// it. `take`, `done` and `word` skip blanks first, which is why the grammar functions do not deal
// with spaces.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  void skip_space() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
  }
  // A mismatch consumes nothing but the blanks before it, so a caller can try one character after
  // another, as read_primary does with '{', '(' and '"'.
  bool take(char c) {
    skip_space();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool done() {
    skip_space();
    return at == text.size();
  }
  // Gives an empty string, not an error, when no letter, digit or underscore stands here; the
  // caller has to test for it.
  std::string word() {
    skip_space();
    std::size_t start = at;
    while (at < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
      ++at;
    return std::string(text.substr(start, at - start));
  }
  tl::unexpected<Error> error(std::string_view what) const {
    return fail("type \"{}\": {} at {}", text, what, at);
  }
};

Result<Type> read_union(Reader &r);

Result<std::vector<Member>> read_members(Reader &r) {
  std::vector<Member> members;
  // The closing brace is taken here for `{}` and after a trailing separator, and further down when
  // the last member has none, so `{ a: string; }` and `{ a: string }` read alike.
  while (!r.take('}')) {
    Member member{.name = r.word()};
    if (member.name.empty()) return r.error("expected a member's name");
    member.optional = r.take('?');
    if (!r.take(':')) return r.error("expected ':'");
    TRY(type, read_union(r));
    member.type = std::move(type);
    members.push_back(std::move(member));
    if (!r.take(';') && !r.take(',')) {
      if (!r.take('}')) return r.error("expected ';' or '}'");
      break;
    }
  }
  return members;
}

Result<Type> read_literal(Reader &r) {
  // read_primary has already taken the opening quote, so the search starts at the content and
  // keeps its blanks as written. The next quote ends the literal: there are no escapes.
  std::size_t end = r.text.find('"', r.at);
  if (end == std::string_view::npos) return r.error("unterminated literal");
  Type type{.kind = TypeKind::Literal, .text = std::string(r.text.substr(r.at, end - r.at))};
  r.at = end + 1;
  return type;
}

Result<Type> read_word(Reader &r) {
  std::string name = r.word();
  static const std::pair<std::string_view, TypeKind> kBasic[] = {
      {"null", TypeKind::Null},     {"boolean", TypeKind::Boolean}, {"integer", TypeKind::Integer},
      {"number", TypeKind::Number}, {"string", TypeKind::String},   {"unknown", TypeKind::Unknown},
  };
  for (const auto &[word, kind] : kBasic)
    if (name == word) return Type{.kind = kind};
  // Has to come before the upper-case rule below, which would take `Record` for a declared name
  // and leave the '<' unread.
  if (name == "Record") {
    if (!r.take('<') || r.word() != "string" || !r.take(','))
      return r.error("expected Record<string, T>");
    TRY(value, read_union(r));
    if (!r.take('>')) return r.error("expected '>'");
    return Type{.kind = TypeKind::Record, .items = {std::move(value)}};
  }
  // A declared name starts with an upper-case letter, so a misspelt basic word such as `strng`
  // fails here instead of becoming a Named type.
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0])))
    return r.error("expected a type");
  return Type{.kind = TypeKind::Named, .text = std::move(name)};
}

Result<Type> read_primary(Reader &r) {
  if (r.take('{')) {
    TRY(members, read_members(r));
    return Type{.kind = TypeKind::Object, .members = std::move(members)};
  }
  if (r.take('(')) {
    TRY(inner, read_union(r));
    if (!r.take(')')) return r.error("expected ')'");
    return inner;
  }
  if (r.take('"')) return read_literal(r);
  return read_word(r);
}

Result<Type> read_postfix(Reader &r) {
  TRY(type, read_primary(r));
  // Each `[]` wraps what has been read so far: `string[][]` becomes an array of arrays of strings.
  while (r.take('[')) {
    if (!r.take(']')) return r.error("expected ']'");
    type = Type{.kind = TypeKind::Array, .items = {std::move(type)}};
  }
  return type;
}

// Binds looser than `[]`: `string | null[]` is a string or an array of nulls, while `(string |
// null)[]` is an array. A lone alternative is returned unwrapped, so a Union built here has at
// least two items.
Result<Type> read_union(Reader &r) {
  TRY(first, read_postfix(r));
  if (!r.take('|')) return first;
  Type alternatives{.kind = TypeKind::Union, .items = {std::move(first)}};
  do {
    TRY(next, read_postfix(r));
    alternatives.items.push_back(std::move(next));
  } while (r.take('|'));
  return alternatives;
}

std::string members_typescript(const std::vector<Member> &members) {
  // In TypeScript `{}` accepts almost any value, so an object without members is written as a
  // record that can hold none.
  if (members.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (const auto &m : members)
    out += m.name + (m.optional ? "?: " : ": ") + to_typescript(m.type) + "; ";
  return out + "}";
}

std::string_view kind_name(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null: return "null";
  case Json::value_t::boolean: return "boolean";
  case Json::value_t::string: return "string";
  case Json::value_t::array: return "an array";
  case Json::value_t::object: return "an object";
  // Whole numbers, signed or not, fall to the default, so 1.5 against `integer` reads "expected
  // integer, got number".
  case Json::value_t::number_float: return "number";
  default: return "integer";
  }
}

bool is_integer(const Json &value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  // A float without a fraction counts as an integer: 3.0 passes, 3.5 does not. Infinity equals its
  // own floor, so it has to be ruled out first.
  return std::isfinite(d) && std::floor(d) == d;
}

tl::unexpected<Error> mismatch(std::string_view path, std::string_view expected,
                               const Json &value) {
  return fail("{}: expected {}, got {}", path, expected, kind_name(value));
}

Status check_object(const Type &type, const Json &value, const NamedLookup &named,
                    std::string_view path) {
  if (!value.is_object()) return mismatch(path, "an object", value);
  for (const auto &m : type.members) {
    auto found = value.find(m.name);
    std::string inner = fmt::format("{}.{}", path, m.name);
    // Only absence excuses an optional member. One that is present as null is still checked, and
    // fails unless its type allows null.
    if (found == value.end()) {
      if (m.optional) continue;
      return fail("{}: missing", inner);
    }
    TRY_VOID(check_value(m.type, *found, named, inner));
  }
  // Catches what the first pass cannot see, such as a misspelt optional member that was skipped
  // above as absent. Since it runs second, a missing or wrong member is reported before an extra
  // one.
  for (const auto &[key, _] : value.items()) {
    bool declared = false;
    for (const auto &m : type.members)
      declared = declared || m.name == key;
    if (!declared) return fail("{}.{}: not declared", path, key);
  }
  return {};
}

} // namespace

Result<Type> parse_type(std::string_view text) {
  Reader r{text};
  TRY(type, read_union(r));
  // read_union stops at the first thing it cannot use, so leftovers must be refused here: "string
  // x" reads `string` and then fails at 7.
  if (!r.done()) return r.error("unexpected text");
  return type;
}

std::string to_typescript(const Type &type) {
  switch (type.kind) {
  case TypeKind::Null: return "null";
  case TypeKind::Boolean: return "boolean";
  case TypeKind::Integer:
  case TypeKind::Number: return "number";
  case TypeKind::String: return "string";
  case TypeKind::Unknown: return "unknown";
  // The JSON dump adds the quotes and escapes what needs escaping inside them.
  case TypeKind::Literal: return nlohmann::json(type.text).dump();
  case TypeKind::Named: return type.text;
  case TypeKind::Object: return members_typescript(type.members);
  case TypeKind::Record: return "Record<string, " + to_typescript(type.items[0]) + ">";
  case TypeKind::Array: {
    const Type &item = type.items[0];
    std::string inner = to_typescript(item);
    // Without the parentheses `(string | null)[]` would come out as `string | null[]`, a different
    // type.
    return item.kind == TypeKind::Union ? "(" + inner + ")[]" : inner + "[]";
  }
  case TypeKind::Union: {
    std::string out;
    for (const auto &item : type.items)
      out += (out.empty() ? "" : " | ") + to_typescript(item);
    return out;
  }
  }
  return "unknown";
}

// Appends without clearing the vector or dropping duplicates, and does not follow a name into its
// declaration.
void collect_names(const Type &type, std::vector<std::string> &names) {
  if (type.kind == TypeKind::Named) names.push_back(type.text);
  for (const auto &item : type.items)
    collect_names(item, names);
  for (const auto &m : type.members)
    collect_names(m.type, names);
}

Status check_value(const Type &type, const Json &value, const NamedLookup &named,
                   std::string_view path) {
  switch (type.kind) {
  case TypeKind::Null: return value.is_null() ? Status{} : mismatch(path, "null", value);
  case TypeKind::Boolean: return value.is_boolean() ? Status{} : mismatch(path, "boolean", value);
  case TypeKind::Integer: return is_integer(value) ? Status{} : mismatch(path, "integer", value);
  case TypeKind::Number: return value.is_number() ? Status{} : mismatch(path, "number", value);
  case TypeKind::String: return value.is_string() ? Status{} : mismatch(path, "string", value);
  case TypeKind::Unknown: return {};
  case TypeKind::Literal:
    if (value.is_string() && value.get<std::string>() == type.text) return {};
    // Shows the value itself, because its kind would say nothing when the wrong value is also a
    // string.
    return fail("{}: expected \"{}\", got {}", path, type.text, value.dump());
  case TypeKind::Named: {
    const Type *declared = named(type.text);
    if (!declared) return fail("{}: no type named {}", path, type.text);
    // Keeps the same path, so an error names the place in the value and not the declared type.
    return check_value(*declared, value, named, path);
  }
  case TypeKind::Object: return check_object(type, value, named, path);
  case TypeKind::Record:
    if (!value.is_object()) return mismatch(path, "an object", value);
    for (const auto &[key, item] : value.items())
      TRY_VOID(check_value(type.items[0], item, named, fmt::format("{}.{}", path, key)));
    return {};
  case TypeKind::Array:
    if (!value.is_array()) return mismatch(path, "an array", value);
    for (std::size_t i = 0; i < value.size(); ++i)
      TRY_VOID(check_value(type.items[0], value[i], named, fmt::format("{}[{}]", path, i)));
    return {};
  case TypeKind::Union: {
    // The first alternative that fits ends the check. The reasons are reported only when none
    // does, so 3 against `string | null` lists both the string and the null mismatch.
    std::string reasons;
    for (const auto &item : type.items) {
      auto checked = check_value(item, value, named, path);
      if (checked) return {};
      reasons += (reasons.empty() ? "" : "; or ") + checked.error().message;
    }
    return fail("{}: none of {} fits ({})", path, to_typescript(type), reasons);
  }
  }
  return {};
}

} // namespace tessaly::commands::contract
