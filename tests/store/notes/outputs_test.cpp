// The JSON of the note output records: the cloud reader's strictness and messages, the lenient
// column readers, and the exact text of the writers.
#include "src/store/notes/outputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessaly::store {
namespace {

// A reply with every required member, with `member` set to `value` (JSON text), or removed
// when `value` is empty.
OrderedJson reply_with(const std::string &member, const std::string &value) {
  // `id` is present but not required, as the round trip in the writers' test reads a reply without
  // one. `overview` and `sections` are optional and left out, so a case naming one of them adds
  // it.
  OrderedJson reply = OrderedJson::parse(
      R"({"id":"r1","title":"Weekly","type":"meeting","summary":["a"],"decisions":[],)"
      R"("action_items":[],"open_questions":[],"highlights":[]})");
  // Empty text is not valid JSON, so it is free to mean removal. A JSON null must be passed as the
  // text `null`, as the title case does.
  if (value.empty()) {
    reply.erase(member);
  } else {
    reply[member] = OrderedJson::parse(value);
  }
  return reply;
}

TEST(NoteOutputs, CloudReplyErrorsNameTheFault) {
  struct Case {
    std::string member, value, error;
  };
  // Records may be objects or arrays in field order. An action item array needs its first two
  // elements: one is too few, five are too many, and each has its own message. A highlight array
  // starts with the time, which is why `["x",1]` stumbles on the string. `sections` may be absent
  // but not null.
  const Case cases[] = {
      {"summary", "", "missing field `summary`"},
      {"summary", R"("x")", R"(invalid type: string "x", expected a sequence)"},
      {"title", "null", "invalid type: null, expected a string"},
      {"action_items", R"([{"text":"Send"}])", "missing field `owner`"},
      {"action_items", R"([{"text":"Send","owner":null}])",
       "invalid type: null, expected a string"},
      {"action_items", R"([["Send"]])",
       "invalid length 1, expected struct ActionItem with 4 elements"},
      {"action_items", R"([["a","b",null,1,5]])",
       "invalid length 5, expected fewer elements in array"},
      {"highlights", R"([{"at_ms":12.5,"text":"x"}])",
       "invalid type: floating point `12.5`, expected i64"},
      {"highlights", R"([["x",1]])", R"(invalid type: string "x", expected i64)"},
      {"sections", R"([{"heading":"h","bullets":[{"text":"b","sub":null}]}])",
       "invalid type: null, expected a sequence"},
      {"sections", "null", "invalid type: null, expected a sequence"},
      {"overview", "5", "invalid type: integer `5`, expected a string"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.member + " " + c.value);
    auto read = read_note_output(reply_with(c.member, c.value));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
}

TEST(NoteOutputs, FieldNamedTwiceInStoredTextFails) {
  // The reader gets the raw text here: a parsed JSON object keeps one value per key, so the second
  // `text` would be gone before the check. The two are not adjacent, so comparing neighbours would
  // miss the repeat.
  auto read = read_action_items(R"([{"text":"a","owner":"me","text":"b"}])");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "duplicate field `text`");
  // Unknown keys may repeat.
  EXPECT_TRUE(read_action_items(R"([{"text":"a","owner":"me","x":1,"x":[2]}])"));
}

TEST(NoteOutputs, HighlightTimesMustBeWholeNumbers) {
  // The number's spelling decides, not its value: 12.0 and 1e3 are whole but written as floating
  // point. 9223372036854775808 is INT64_MAX plus one. This reader has no error to return, so a bad
  // time shows as an empty list.
  for (std::string at : {"12.5", "null", "12.0", "1e3", "\"12\"", "9223372036854775808"}) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(read_highlights(R"([{"at_ms":)" + at + R"(,"text":"x"}])").empty());
  }
  EXPECT_EQ(read_highlights(R"([[-9223372036854775808,"x"]])"),
            (std::vector<Highlight>{{INT64_MIN, "x"}}));
}

TEST(NoteOutputs, ActionItemTimeIsLenient) {
  struct Case {
    std::string at;
    std::optional<std::int64_t> expected;
  };
  // Times that empty a highlight list cost an action item only its time. The two large numbers
  // mark the edge: 9223372036854775807 is kept, and one more reads as no time.
  const Case cases[] = {{"12.5", {}},
                        {"\"123\"", {}},
                        {"null", {}},
                        {"true", {}},
                        {"9223372036854775808", {}},
                        {"[1]", {}},
                        {"{\"a\":1}", {}},
                        {"-5", -5},
                        {"9223372036854775807", INT64_MAX}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.at);
    // This is the strict reader, so the leniency belongs to the `at_ms` field itself and not to
    // the column reader that swallows faults.
    auto items = read_action_items(R"([{"text":"a","owner":"me","at_ms":)" + c.at + "}]");
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().at_ms, c.expected);
  }
}

TEST(NoteOutputs, ReplyReadsBothFormsAndDefaults) {
  // A section array is heading then bullets, and a bullet array is text then `sub`. The object
  // bullet has no `sub`, which reads as an empty list; a null there is a fault.
  OrderedJson reply = reply_with("sections", R"([["Plan",[["Ship",["fast"]],{"text":"Test"}]]])");
  reply["action_items"] = OrderedJson::parse(
      R"([["Send deck","Ann"],["Call","Bo","Friday"],{"text":"Mail","owner":"me","due":null,)"
      R"("at_ms":70,"confidence":0.4}])");
  reply["overview"] = nullptr;
  auto read = read_note_output(reply);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->action_items, (std::vector<ActionItem>{{"Send deck", "Ann", {}, {}},
                                                         {"Call", "Bo", "Friday", {}},
                                                         {"Mail", "me", {}, 70}}));
  EXPECT_EQ(read->sections, (std::vector<Section>{{"Plan", {{"Ship", {"fast"}}, {"Test", {}}}}}));
  EXPECT_FALSE(read->overview);
}

TEST(NoteOutputs, WritersEmitCompactTextInFieldOrderWithOmissions) {
  EXPECT_EQ(action_items_to_json({}), "[]");
  EXPECT_EQ(action_items_to_json({{"Send \"deck\"", "Ann", {}, {}}, {"a\tb", "me", "Fri", -3}}),
            R"([{"text":"Send \"deck\"","owner":"Ann"},{"text":"a\tb","owner":"me",)"
            R"("due":"Fri","at_ms":-3}])");
  EXPECT_EQ(highlights_to_json({{42, "x"}}), R"([{"at_ms":42,"text":"x"}])");
  EXPECT_EQ(sections_to_json({{"H", {{"b", {}}}}}),
            R"([{"heading":"H","bullets":[{"text":"b","sub":[]}]}])");
  EXPECT_EQ(strings_to_json({std::string("\x01\x7f\xc3\xa9/\\", 6)}),
            "[\"\\u0001\x7f\xc3\xa9/\\\\\"]");

  NoteOutput output{.title = "T", .type = "standup", .summary = {"s"}};
  EXPECT_EQ(compact_json(write_note_output(output)),
            R"({"title":"T","type":"standup","summary":["s"],"decisions":[],"action_items":[],)"
            R"("open_questions":[],"highlights":[]})");
  output.overview = "o";
  output.sections = {{"H", {}}};
  EXPECT_EQ(compact_json(write_note_output(output)),
            R"({"title":"T","type":"standup","summary":["s"],"decisions":[],"action_items":[],)"
            R"("open_questions":[],"highlights":[],"overview":"o",)"
            R"("sections":[{"heading":"H","bullets":[]}]})");
  auto again = read_note_output(write_note_output(output));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, output);
}

TEST(NoteOutputs, ColumnReadersGiveEmptyListsForAnyFault) {
  // `["a",1]` and the text with a trailing `x` start well, yet nothing of them is kept: a list is
  // read whole or comes back empty.
  for (std::string stored : {"", "null", "[\"a\"] x", "[\"a\",1]", "{\"a\":1}", "[", "\"a\""}) {
    SCOPED_TRACE(stored);
    EXPECT_TRUE(read_string_list(stored).empty());
    EXPECT_TRUE(read_action_items_column(stored).empty());
    EXPECT_TRUE(read_sections(stored).empty());
  }
  EXPECT_TRUE(read_action_items_column(R"([{"text":"a","owner":"me"},{"text":"b"}])").empty());
  EXPECT_FALSE(read_action_items(R"([{"text":"b"}])"));
  EXPECT_EQ(read_string_list(" \t\n[\"a\"]\r\n"), (std::vector<std::string>{"a"}));
  // The brackets are balanced, so the depth of 100000 is the trial: the reader must return an
  // empty list and not run out of stack.
  EXPECT_TRUE(read_string_list(std::string(100000, '[') + std::string(100000, ']')).empty());
}

// Stored text in the writers' own shape is read by a quick path; everything near that shape
// must read exactly as the full rules read it.
TEST(NoteOutputs, StoredListsNearTheWritersShapeReadByTheFullRules) {
  using Items = std::vector<ActionItem>;
  struct Case {
    std::string stored;
    Items expected;
  };
  const Case cases[] = {
      {R"([{"text":"Send deck","owner":"Ann","due":"Fri"},{"text":"Book","owner":"me"}])",
       Items{{"Send deck", "Ann", "Fri", {}}, {"Book", "me", {}, {}}}},
      {" [ { \"text\" : \"a\" , \"owner\" : \"b\" , \"due\" : null , \"at_ms\" : -0 } ] \n",
       Items{{"a", "b", {}, 0}}},
      {R"([{"owner":"b","at_ms":123456789012345678,"text":"a"}])",
       Items{{"a", "b", {}, 123456789012345678}}},
      {R"([{"text":"a","owner":"b","at_ms":1234567890123456789012}])", Items{{"a", "b", {}, {}}}},
      {R"([{"text":"a","owner":"b","at_ms":1e3}])", Items{{"a", "b", {}, {}}}},
      {R"([{"text":"a","owner":"b","at_ms":01}])", Items{}},
      {R"([{"te\u0078t":"a\"b","owner":"b"}])", Items{{"a\"b", "b", {}, {}}}},
      {R"([{"text":"a","owner":"b","x":[1,{}]}])", Items{{"a", "b", {}, {}}}},
      {R"([["a","b","c",5]])", Items{{"a", "b", "c", 5}}},
      {"[{\"text\":\"caf\xc3\xa9\",\"owner\":\"b\"}]", Items{{"caf\xc3\xa9", "b", {}, {}}}},
      {"[{\"text\":\"caf\xc3\",\"owner\":\"b\"}]", Items{}},
      {"[{\"text\":\"a\tb\",\"owner\":\"b\"}]", Items{}},
      {R"([{"text":"a","owner":"b","due":5}])", Items{}},
      {R"([{"text":"a","owner":"b"},])", Items{}},
      {R"([{"text":"a","owner":"b"}]])", Items{}},
      {"\xef\xbb\xbf[{\"text\":\"a\",\"owner\":\"b\"}]", Items{{"a", "b", {}, {}}}},
      {"[ ]", Items{}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(read_action_items_column(c.stored), c.expected);
  }
  using Texts = std::vector<std::string>;
  EXPECT_EQ(read_string_list(R"(["a", "b\n", "\u00e9"])"), (Texts{"a", "b\n", "\xc3\xa9"}));
  EXPECT_EQ(read_string_list("[\"\xc3\xa9\"]"), Texts{"\xc3\xa9"});
  EXPECT_EQ(read_string_list("[\"\x80\"]"), Texts{});
  EXPECT_EQ(read_string_list(R"(["a",])"), Texts{});
}

} // namespace
} // namespace tessaly::store
