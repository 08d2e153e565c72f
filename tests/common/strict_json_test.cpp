/*
 * Checks the JSON readers against each other: the strict ones refuse repeated member names, the
 * lenient ones keep the last value, and all of them stop at one nesting depth. It also checks
 * member_text, which returns a member's value as written instead of parsing it. Most tests are
 * tables of texts with the expected result or error.
 */
#include "src/common/strict_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tessaly {
namespace {

// A name may come back in another object, as in two elements of one array; only a repeat within
// the same object is refused.
TEST(StrictJson, RefusesRepeatedMembersAtAnyDepth) {
  struct Case {
    const char *text;
    const char *error_part; // empty: accepted
  } cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1,"a":2})", "duplicate member \"a\""},
      {R"({"x":{"k":1,"k":true}})", "duplicate member \"k\""},
      {R"([{"k":1},{"k":2}])", ""},
      {R"({"a":{"k":1},"b":{"k":1}})", ""},
      {R"({"a":1} trailing)", "parse error"},
      {R"({"a":)", "parse error"},
      {"", "parse error"},
  };
  for (const Case &c : cases) {
    auto parsed = parse_json_strict(c.text);
    if (*c.error_part == '\0') {
      EXPECT_TRUE(parsed.has_value()) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_NE(parsed.error().message.find(c.error_part), std::string::npos)
          << c.text << ": " << parsed.error().message;
    }
  }
}

// 18446744073709551615 is the largest unsigned 64-bit number and must not turn into a float, while
// 1.0 must stay one. The last check prints the tree and reads it again to show that nothing is
// lost.
TEST(StrictJson, KeepsNumberKindsAndNesting) {
  auto parsed =
      parse_json_strict(R"({"i":1,"n":-3,"f":1.0,"big":18446744073709551615,"l":[1,[2]],"s":"é"})");
  ASSERT_TRUE(parsed.has_value());
  const Json &j = *parsed;
  EXPECT_TRUE(j["i"].is_number_integer());
  EXPECT_TRUE(j["n"].is_number_integer());
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_TRUE(j["big"].is_number_unsigned());
  EXPECT_EQ(j["l"][1][0], 2);
  EXPECT_EQ(j["s"], "é");
  EXPECT_EQ(j, Json::parse(j.dump()));
}

// Builds text with the given number of containers around the inside, objects at even levels and
// arrays at odd ones: depth 2 gives {"k":[1]}. The second loop counts down so that the innermost
// container closes first.
std::string nested(std::size_t depth, std::string_view inside = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += i % 2 ? "[" : "{\"k\":";
  text += inside;
  for (std::size_t i = depth; i-- > 0;)
    text += i % 2 ? "]" : "}";
  return text;
}

// Every reader stops at the same depth, deep enough for any stored or exchanged record and far
// short of what copying or printing the tree could survive.
TEST(StrictJson, EveryReaderRefusesTextNestedTooDeep) {
  struct Case {
    std::size_t depth;
    bool accepted;
  } cases[] = {{1, true}, {kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false}, {200'000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string text = nested(c.depth);
    auto strict = parse_json_strict(text);
    auto ordered = parse_ordered_json_strict(text);
    // This rule refuses no name, so only the depth can make the reader fail.
    auto ruled = parse_json_strict(text, [](std::string_view) { return false; });
    EXPECT_EQ(strict.has_value(), c.accepted);
    EXPECT_EQ(ordered.has_value(), c.accepted);
    EXPECT_EQ(ruled.has_value(), c.accepted);
    EXPECT_EQ(parse_json(text).has_value(), c.accepted);
    EXPECT_EQ(parse_ordered_json(text).has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(strict.error().message, kTooDeepMessage);
      EXPECT_EQ(ordered.error().message, kTooDeepMessage);
    }
  }
  // Depth counts the containers open at one point: siblings at the limit are fine.
  const std::string deepest = nested(kMaxJsonDepth - 1);
  // The outer array adds one level, which brings each sibling exactly to the limit. A reader that
  // counted all containers instead of the open ones would refuse this.
  EXPECT_TRUE(parse_json_strict("[" + deepest + "," + deepest + "," + deepest + "]").has_value());
}

TEST(StrictJson, ARuleRefusesOnlyTheNamesItNames) {
  const auto only_a = [](std::string_view name) { return name == "a"; };
  // The rule does not name "b", so its repeat is accepted and the later value wins.
  EXPECT_EQ(parse_json_strict(R"({"b":1,"b":2})", only_a).value()["b"], 2);
  auto refused = parse_json_strict(R"({"b":1,"x":{"a":1,"a":2}})", only_a);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "duplicate member \"a\"");
}

TEST(LenientJson, NothingOnBadText) {
  EXPECT_FALSE(parse_json("{nope").has_value());
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
  EXPECT_FALSE(parse_ordered_json("{nope").has_value());
  // In the ordered reader a repeated member keeps its first place but takes the last value, so "b"
  // stays ahead of "a" and holds 2.
  EXPECT_EQ(parse_ordered_json(R"({"b":1,"a":1,"b":2})").value().dump(), R"({"b":2,"a":1})");
}

TEST(MemberText, AMembersValueAsItIsWritten) {
  struct Case {
    std::string_view object;
    std::optional<std::string_view> id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})", "18446744073709551616"},
      {R"( { "a" : [1, {"id": 2}], "id" : 1.0 } )", "1.0"},
      {R"({"\u0069d":-1e2})", "-1e2"},
      {R"({"s":"a\"id\":3","id":"x, y"})", R"("x, y")"},
      {R"({"o":{"id":1},"id":{"k":[1,"]"]}})", R"({"k":[1,"]"]})"},
      {R"({"a":1})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(member_text(c.object, "id"), c.id) << c.object;
}

} // namespace
} // namespace tessaly
