// The polish-changes card's messages: both forms, where "kind" may stand, what is ignored, and
// the refusals a hand-edited or foreign page could provoke.
#include "src/dictation/polish_changes/card_action.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly::dictation::polish_changes {
namespace {

namespace ca = card_action;

// Feeds message texts to read_action and compares the typed action, or the start of the refusal. A
// message is either an object, with "kind" at any position, or an array with the kind first and
// its fields following by position. The kind decides which fields matter: those it needs are
// checked strictly for type and range, and the others are skipped. The second test pins the number
// that action_kind_from_text gives each kind.
TEST(CardAction, ReadsEachFormAndRefusesWhatDoesNotFit) {
  struct Case {
    std::string_view text;
    std::optional<Action> action; // none: refused
    // Compared as a prefix, so a row can stop at the part that matters. An empty one would match
    // any message, so each refused row gives its own.
    std::string_view error = {};  // the start of the refusal
  };
  // The largest id that fits, 9223372036854775807, is accepted below; one more is refused instead
  // of wrapping round to a negative id.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Accepted texts come first, then the refusals. A repeated field is refused only where the kind
  // uses it: "panel" twice passes for retry but not for size. A rating may be null or left out,
  // with the same result, but 0.5 is refused. Nothing is converted: 1 is no boolean and "7" is no
  // id. White space may follow the message, anything else may not: the object {"kind":"close"} is
  // 16 characters long, so the x after it is reported at column 17.
  const Case cases[] = {
      {R"({"kind":"close"})", ca::Close{}},
      {" {\"kind\":\"close\"}\n\t ", ca::Close{}},
      {R"({"kind":"size","panel":true})", ca::Size{true}},
      {R"({"panel":false,"kind":"size"})", ca::Size{false}},
      {R"({"kind":"copy","text":"Hello, there."})", ca::Copy{"Hello, there."}},
      {R"({"kind":"undo","panel":true})", ca::Undo{}},
      {R"({"kind":"retry","panel":1,"panel":2})", ca::Retry{}},
      {R"({"kind":"configure","other":{"x":[1,2]}})", ca::Configure{}},
      {R"({"kind":"rate","id":42,"rating":null})", ca::Rate{42, std::nullopt}},
      {R"({"kind":"rate","id":7})", ca::Rate{7, std::nullopt}},
      {R"({"rating":-1,"kind":"rate","id":-3})", ca::Rate{-3, -1}},
      {R"({"kind":"rate","id":9223372036854775807,"rating":1})", ca::Rate{max, 1}},
      {R"(["copy","a text"])", ca::Copy{"a text"}},
      {R"(["size",false])", ca::Size{false}},
      {R"(["rate",5,-1])", ca::Rate{5, -1}},
      {R"(["rate",5])", ca::Rate{5, std::nullopt}},
      {R"(["undo","whatever"])", ca::Undo{}},

      {R"({"kind":"Close"})", std::nullopt,
       "unknown variant `Close`, expected one of `size`, `close`, `copy`, `undo`, `retry`, "
       "`rate`, `configure`"},
      {R"(["paste"])", std::nullopt, "unknown variant `paste`"},
      {R"({"kind":"size"})", std::nullopt, "missing field `panel`"},
      {R"({"kind":"size","panel":1})", std::nullopt,
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"size","panel":"true"})", std::nullopt, "invalid type: string \"true\""},
      {R"({"kind":"size","panel":true,"panel":false})", std::nullopt, "duplicate field `panel`"},
      {R"({"kind":"copy","text":3})", std::nullopt, "invalid type: integer `3`, expected a string"},
      {R"({"kind":"rate","rating":1})", std::nullopt, "missing field `id`"},
      {R"({"kind":"rate","id":1.5})", std::nullopt,
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"kind":"rate","id":"7"})", std::nullopt, "invalid type: string \"7\", expected i64"},
      {R"({"kind":"rate","id":9223372036854775808})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"rate","id":1,"rating":0.5})", std::nullopt, "invalid type: floating point"},
      {R"({"kind":"close","kind":"undo"})", std::nullopt, "duplicate field `kind`"},
      {R"({"panel":true})", std::nullopt, "missing field `kind`"},
      {R"([])", std::nullopt, "missing field `kind`"},
      {R"({"kind":1})", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {R"(["size"])", std::nullopt,
       "invalid length 0, expected struct variant Action::Size with 1 element"},
      {R"("close")", std::nullopt,
       "invalid type: string \"close\", expected internally tagged enum Action"},
      {R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum Action"},
      {R"({"kind":"close"}x)", std::nullopt, "trailing characters at line 1 column 17"},
      {R"({"kind":"close"} {})", std::nullopt, "trailing characters"},
      {R"({"kind":"close")", std::nullopt, "[json.exception.parse_error"},
      {"", std::nullopt, "[json.exception.parse_error"},
  };
  for (const Case &c : cases) {
    const auto read = read_action(c.text);
    if (c.action) {
      // Has to be an assertion, as the next line dereferences the result; a failure here also ends
      // the remaining rows.
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.action) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_TRUE(read.error().message.starts_with(c.error))
          << c.text << " gave: " << read.error().message;
    }
  }
}

TEST(CardAction, KindNumbersFollowTheKindTexts) {
  // The position in this list is the expected number, from 0 for size to 6 for configure, so
  // adding or moving a kind means changing both sides together.
  const std::string_view kinds[] = {"size", "close", "copy", "undo", "retry", "rate", "configure"};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    auto kind = action_kind_from_text(kinds[i]);
    ASSERT_TRUE(kind) << kinds[i];
    EXPECT_EQ(*kind, i);
  }
  // The match is exact: no change of case, no trimming and no match on a prefix.
  for (std::string_view other : {"", "Size", "size ", "sizes"})
    EXPECT_FALSE(action_kind_from_text(other)) << other;
}

} // namespace
} // namespace tessaly::dictation::polish_changes
