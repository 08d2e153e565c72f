#include "src/common/strict_json.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(StrictJson, RefusesRepeatedMembersAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error_part; // empty: accepted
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
  for (const Case& c : cases) {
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

TEST(StrictJson, KeepsNumberKindsAndNesting) {
  auto parsed = parse_json_strict(R"({"i":1,"n":-3,"f":1.0,"big":18446744073709551615,"l":[1,[2]],"s":"é"})");
  ASSERT_TRUE(parsed.has_value());
  const Json& j = *parsed;
  EXPECT_TRUE(j["i"].is_number_integer());
  EXPECT_TRUE(j["n"].is_number_integer());
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_TRUE(j["big"].is_number_unsigned());
  EXPECT_EQ(j["l"][1][0], 2);
  EXPECT_EQ(j["s"], "é");
  EXPECT_EQ(j, Json::parse(j.dump()));
}

TEST(LenientJson, NothingOnBadText) {
  EXPECT_FALSE(parse_json("{nope").has_value());
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
}

} // namespace
} // namespace tessaly
