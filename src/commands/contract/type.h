// The small type language the page<->native contract is written in, and the two things done
// with a type: write it as TypeScript for the pages, and check a JSON value the native side sends
// against it. A type is written as the pages read it:
//   null  boolean  integer  number  string  unknown  "literal"
//   T[]   { name: T; other?: T }   Record<string, T>   A | B   (T)   NamedType
// `integer` is a JSON number without a fraction (written `number` for the pages); a member
// with `?` may be missing; a NamedType is declared once in the contract and used by name.
#pragma once

#include "src/common/json_fwd.h"
#include "src/common/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands::contract {

enum class TypeKind {
  Null,
  Boolean,
  Integer,
  Number,
  String,
  Unknown,
  Literal, // text: the string value
  Array,   // items[0]: the element
  Object,  // members
  Record,  // items[0]: the value of every member
  Union,   // items: the alternatives
  Named,   // text: the declared name
};

struct Member;

struct Type {
  TypeKind kind = TypeKind::Unknown;
  std::string text{};
  std::vector<Type> items{};
  std::vector<Member> members{};
};

struct Member {
  std::string name{};
  bool optional = false;
  Type type{};
};

// The declared type of a name, or null when the contract declares none.
using NamedLookup = std::function<const Type *(std::string_view name)>;

// Reads a type; the error names the place that could not be read.
Result<Type> parse_type(std::string_view text);

// The type as TypeScript, in one line.
std::string to_typescript(const Type &type);

// Every name the type refers to, in the order met.
void collect_names(const Type &type, std::vector<std::string> &names);

// Fails with the path of the first part of `value` that the type does not allow
// ("answer.notes[2].title: expected string, got number").
Status check_value(const Type &type, const Json &value, const NamedLookup &named,
                   std::string_view path);

} // namespace tessaly::commands::contract
