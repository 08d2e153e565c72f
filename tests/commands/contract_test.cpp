// The page<->native contract: its declarations read and name only declared types, values are
// checked against a type the way the pages read them, and the front end's module is written
// from it. The command tests check every answer and event against it (tests/commands/fixture).
#include "src/commands/catalogue.h"
#include "src/commands/contract/contract.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tessaly::commands::contract {
namespace {

TEST(Contract, EveryDeclarationReadsAndNamesOnlyDeclaredTypes) {
  auto checked = check_declarations();
  EXPECT_TRUE(checked) << checked.error().message;
  // The loop below indexes both tables with one counter, so equal sizes are needed before it
  // starts. A command added to one table must be added to the other at the same position.
  ASSERT_EQ(command_shapes().size(), command_catalogue().size());
  for (std::size_t i = 0; i < command_shapes().size(); ++i)
    EXPECT_EQ(command_shapes()[i].name, command_catalogue()[i].name);
}

TEST(Contract, AValueIsCheckedAgainstItsTypeWithThePathOfTheFirstFault) {
  struct Case {
    std::string type;
    std::string value;
    std::string fault; // empty: allowed
  };
  // A fault is the path from the root, here x, and then the reason. A member adds its name and an
  // array element its index from 0, so the second object of [{"id":1},{"id":"2"}] fails at
  // x[1].id. A number without a fraction passes as an integer even when written 3.0. An optional
  // field may be left out, but a field the type does not name is a fault.
  const Case cases[] = {
      {"integer", "3", ""},
      {"integer", "3.0", ""},
      {"integer", "3.5", "x: expected integer, got number"},
      {"number", "3.5", ""},
      {"string | null", "null", ""},
      {"string | null", "1", "x: none of string | null fits"},
      {"\"done\" | \"due\"", "\"due\"", ""},
      {"\"done\" | \"due\"", "\"later\"", "x: none of \"done\" | \"due\" fits"},
      {"{ id: integer; title?: string }", R"({"id":1})", ""},
      {"{ id: integer; title?: string }", R"({"title":"a"})", "x.id: missing"},
      {"{ id: integer }", R"({"id":1,"extra":true})", "x.extra: not declared"},
      {"{ id: integer }[]", R"([{"id":1},{"id":"2"}])", "x[1].id: expected integer, got string"},
      {"Record<string, boolean>", R"({"a":true,"b":1})", "x.b: expected boolean, got integer"},
      {"NoteSummary", R"({"id":1})", "x.title: missing"},
      {"unknown", R"({"anything":[1,"a"]})", ""},
  };
  // Resolves one name and returns null for others. The type is static because the caller gets a
  // pointer that has to stay valid after the lambda returns.
  const NamedLookup named = [](std::string_view name) -> const Type * {
    static const Type summary = *parse_type("{ id: integer; title: string }");
    return name == "NoteSummary" ? &summary : nullptr;
  };
  for (const auto &c : cases) {
    auto type = parse_type(c.type);
    ASSERT_TRUE(type) << c.type << ": " << type.error().message;
    auto checked = check_value(*type, Json::parse(c.value), named, "x");
    if (c.fault.empty()) {
      EXPECT_TRUE(checked) << c.type << " / " << c.value << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.type << " / " << c.value;
      // rfind from position 0 can match at the start only, so the message must begin with the
      // expected fault and may say more after it.
      EXPECT_EQ(checked.error().message.rfind(c.fault, 0), 0u)
          << c.type << " / " << c.value << ": " << checked.error().message;
    }
  }
}

TEST(Contract, AMalformedDeclarationIsRefusedWithItsPlace) {
  // The texts go wrong in different ways: a missing colon, a union without its right side, a key
  // type other than string, an unclosed brace, quote and bracket, a bare lower-case word that is
  // no built-in type, and two types side by side.
  for (const char *text : {"{ id integer }", "string |", "Record<number, string>", "{ id: integer",
                           "\"open", "lowercase", "integer[", "string string"}) {
    auto type = parse_type(text);
    ASSERT_FALSE(type) << text;
    EXPECT_NE(type.error().message.find(" at "), std::string::npos) << type.error().message;
  }
}

TEST(Contract, TheRealShapesOfTheStoresFitTheirDeclarations) {
  // A note's start is milliseconds, and the notice carries its kind beside its text.
  EXPECT_TRUE(check_answer("list_notes", Json::parse(R"([{"id":7,"title":"Review","type":null,
      "started_at":1797240600000,"duration_s":2710,"status":"ready","summary":[],
      "action_items":[{"text":"Send it","owner":"Dana"}],"speakers":2,"planned_at":null}])")));
  EXPECT_FALSE(check_answer("list_notes", Json::parse(R"([{"id":7,"title":"Review","type":null,
      "started_at":"2026-12-14T09:30:00Z","duration_s":2710,"status":"ready","summary":[],
      "action_items":[],"speakers":2,"planned_at":null}])")));
  EXPECT_TRUE(check_event("notes-notice", recording::notice_payload(recording::kMicLost)));
  EXPECT_FALSE(check_event("notes-notice", Json(recording::kMicLost.text)));
  // The kind is checked against the declared set of notices, so an object of the right shape with
  // another kind is refused too.
  EXPECT_FALSE(check_event("notes-notice", Json{{"kind", "mic-gone"}, {"text", "gone"}}));
  EXPECT_TRUE(check_event("note_updated", Json(7)));
  EXPECT_FALSE(check_event("note_updated", Json{{"noteId", 7}}));
  EXPECT_FALSE(check_event("no-such-event", Json(nullptr)));
}

TEST(Contract, TheFrontEndModuleHoldsEveryNameShapeAndNoticeKind) {
  auto text = write_typescript();
  ASSERT_TRUE(text) << text.error().message;
  // Names are searched with their indent, quotes, comma and line end, so a change in the module's
  // layout breaks this test as well as a missing name.
  for (const auto &entry : command_catalogue())
    EXPECT_NE(text->find("  \"" + std::string(entry.name) + "\",\n"), std::string::npos)
        << entry.name;
  for (const std::string part :
       {"export type CommandName = (typeof commandNames)[number];",
        "  get_note: { args: { id: number; }; answer: Note | null };",
        "  todo_suggestions_changed: null;",
        "export type NoticeKind = \"mic-lost\" | \"mic-back\" | \"no-system-audio\" | "
        "\"not-finished\";",
        "  \"notes-notice\": { kind: NoticeKind; text: string; };",
        "  \"mic-back\": \"The microphone is working again.\","})
    EXPECT_NE(text->find(part), std::string::npos) << part;
}

} // namespace
} // namespace tessaly::commands::contract
