/*
 * Feeds single JSON-RPC lines to handle_mcp_message and compares the replies, mostly as dumped
 * text, so key order and wording are part of what is fixed. The cases follow a line through the
 * dispatcher: parsing, deciding whether it is a request at all, choosing the method, and for a
 * tool call the tool's name, its arguments and the settings switch. No test here creates a notes
 * database or turns the switch on, so tool calls are followed only as far as their refusals.
 */
#include "src/mcp/dispatcher.h"

#include "src/mcp/tool_catalogue.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::mcp {
namespace {

// Gives each test a temporary folder and paths inside it. Neither file exists at the start, so a
// test that needs settings has to write them.
class Dispatcher : public ::testing::Test {
protected:
  // Must stay declared before paths, whose initialiser uses it; members are initialised in the
  // order of their declaration.
  testing::TempDir dir;
  McpPaths paths{dir / "notes.db", dir / "settings.json"};

  // An empty result means that the line gets no reply, which differs from a reply holding an
  // error.
  std::optional<Json> reply(std::string_view line) { return handle_mcp_message(paths, line); }
};

// A line that can't be parsed is answered with a null id, since no id could be read from it. Valid
// JSON that isn't an object, a batch array included, gets no reply; nor does an object without an
// id, or one with an id and a result or error, which is itself a response. An id that is present
// but null still makes a request. The jsonrpc member isn't checked: "1.0" and a missing one are
// both answered. The unknown tool is reported although no settings file exists, so the name is
// looked up before the switch.
TEST_F(Dispatcher, AnswersOnlyRequestsAndEchoesTheirId) {
  struct Case {
    const char *line;
    const char *expected; // nullptr: no reply
  } cases[] = {
      {R"({})", nullptr},
      {R"([])", nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", nullptr},
      {R"(42)", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", nullptr},
      {R"({"jsonrpc":"2.0","id":5,"error":{}})", nullptr},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"abc","method":"ping"})", R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
      {R"({"jsonrpc":"1.0","id":2.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
      {R"({"id":{"x":[1]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"x":[1]},"result":{}})"},
      {R"({"jsonrpc":"2.0","id":3})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":7})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"(not json)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"{\"id\":1,\"method\":\"p\xFFing\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Unknown tool: "}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"drop_tables"}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Unknown tool: drop_tables"}})"},
  };
  for (const Case &c : cases) {
    const std::optional<Json> answer = reply(c.line);
    if (c.expected == nullptr) {
      EXPECT_FALSE(answer.has_value()) << c.line;
    } else {
      ASSERT_TRUE(answer.has_value()) << c.line;
      // Comparing text instead of trees also fixes the order of the keys and how the echoed id is
      // written, such as 2.5.
      EXPECT_EQ(answer->dump(), c.expected) << c.line;
    }
  }
}

// A peer's message deeper than any reader allows is refused before a tree exists that the
// dispatcher would copy.
TEST_F(Dispatcher, ALineNestedTooDeepIsAParseError) {
  // The brackets balance, 200,000 each way, so the line is well-formed JSON and its depth is the
  // only reason to refuse it.
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                           R"("list_todos","arguments":{"x":)" +
                           std::string(200'000, '[') + std::string(200'000, ']') + "}}}";
  const std::optional<Json> answer = reply(line);
  ASSERT_TRUE(answer.has_value());
  // The id is null although the line carries 1, because the message is refused as a whole before
  // its members are used.
  EXPECT_EQ(answer->dump(),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
}

// A version on the supported list is echoed back. A missing one, an unknown one such as
// "2099-01-01" or one that isn't a string gets "2025-11-25" instead, and the call still succeeds.
TEST_F(Dispatcher, InitializeOffersToolsInTheVersionAskedFor) {
  struct Case {
    const char *params;
    const char *version;
  } cases[] = {
      {"", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"(,"params":{"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":20241105})", "2025-11-25"},
  };
  for (const Case &c : cases) {
    // Each params text starts with its own comma, so the empty one leaves a valid request with no
    // params at all.
    const Json answer =
        *reply(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize")") + c.params + "}");
    EXPECT_EQ(
        answer["result"].dump(),
        std::string(R"({"protocolVersion":")") + c.version +
            R"(","capabilities":{"tools":{}},"serverInfo":{"name":"tessaly","version":"1.5.5"}})")
        << c.params;
  }
}

TEST_F(Dispatcher, ListsTheFiveToolsWithTheirSchemas) {
  const Json answer = *reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const Json &tools = answer["result"]["tools"];
  // The reply must be the shared catalogue itself; the checks below then fix the parts of it that
  // clients depend on.
  ASSERT_EQ(tools, mcp_tool_list());
  std::vector<std::string> names;
  for (const Json &tool : tools) {
    names.push_back(tool["name"]);
    std::vector<std::string> keys;
    for (const auto &[key, _] : tool.items())
      keys.push_back(key);
    // Collected in iteration order, so this fixes the order of the keys and rules out extra ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_meetings", "search_meetings", "get_meeting",
                                             "list_todos", "complete_todo"}));
  // Indexes follow the order of names checked just above: 0 is list_meetings and 3 is list_todos,
  // which can both be called with no arguments.
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_FALSE(tools[3]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[1]["inputSchema"]["required"], Json::array({"query"}));
  EXPECT_EQ(
      tools[3]["inputSchema"]["properties"]["status"].dump(),
      R"({"type":"string","enum":["open","done","waiting"],"description":"open = the user's own open to-dos, waiting = open ones owned by others, done = finished (default open)."})");
  EXPECT_EQ(
      tools[0]["inputSchema"]["properties"]["limit"].dump(),
      R"({"type":"integer","minimum":1,"maximum":50,"description":"How many to return (default 20)."})");
}

// Refusal comes back as a normal result with isError set, not as a JSON-RPC error, so its text
// reaches the client as the tool's answer.
TEST_F(Dispatcher, ToolCallsAreRefusedWhileTheSwitchIsOff) {
  const std::string switch_off =
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Tessaly's AI apps switch is off. Turn on \"Let AI apps read my meetings\" in Tessaly under Settings › AI apps, then ask again."}],"isError":true}})";
  // Only a JSON true could count as on: a missing file, an empty or broken one, a missing key, the
  // string "true" and the number 1 all leave the switch off. The nullptr case must come first,
  // since the files written for later cases stay in the folder. The last one is still there after
  // the loop, so the final check also runs with the switch off.
  const char *settings[] = {nullptr,
                            "",
                            "not json",
                            "{}",
                            R"({"aiAppsEnabled":false})",
                            R"({"aiAppsEnabled":"true"})",
                            R"({"aiAppsEnabled":1})"};
  for (const char *content : settings) {
    if (content != nullptr) testing::write_file(paths.settings, content);
    for (const char *tool : {"list_meetings", "complete_todo"}) {
      const Json answer = *reply(
          std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
          tool + R"(","arguments":{"id":1}}})");
      // The settings content is added to the failure message because the expected text is the same
      // for every case.
      EXPECT_EQ(answer.dump(), switch_off) << (content ? content : "(no file)") << " " << tool;
    }
  }
  // The name and the arguments' type are checked before the switch.
  EXPECT_EQ(
      reply(R"({"id":2,"method":"tools/call","params":{"name":"list_todos","arguments":[1]}})")
          ->dump(),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"Arguments must be an object."}],"isError":true}})");
}

} // namespace
} // namespace tessaly::mcp
