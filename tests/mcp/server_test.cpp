// "tessaly --mcp" as another AI application starts it: lines in, replies out, and the MCP SDK's
// own stdio client talking to it.
#include "src/db/sqlite.h"
#include "src/mcp/tool_catalogue.h"
#include "tests/mcp/meetings_fixture.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>
#include <sstream>

namespace tessaly::mcp {
namespace {

namespace fs = std::filesystem;

struct ServerRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;
};

// Runs the program with `input` on standard input; `environment` is put before the command.
ServerRun run_server(const fs::path &dir, const std::string &input,
                     const std::string &environment) {
  tessaly::testing::write_file(dir / "in.txt", input);
  const std::string command = environment + " '" TESSALY_EXE "' --mcp < '" +
                              (dir / "in.txt").string() + "' > '" + (dir / "out.txt").string() +
                              "' 2> '" + (dir / "err.txt").string() + "'";
  const int status = std::system(command.c_str());
  ServerRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(tessaly::testing::read_file(dir / "out.txt"));
  for (std::string line; std::getline(out, line);)
    run.lines.push_back(line);
  run.errors = tessaly::testing::read_file(dir / "err.txt");
  return run;
}

std::string folders_of(const testing::MeetingsFixture &fixture) {
  return "LOCALAPPDATA='" + fixture.folders.local().string() + "' APPDATA='" +
         fixture.folders.roaming().string() + "'";
}

TEST(ToolServer, ReadsLinesAsTheyComeAndGoesOnAfterBadOnes) {
  testing::MeetingsFixture fixture;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const ServerRun run =
      run_server(fixture.dir.path(),
                 "\n   \n\xEF\xBB\xBF\xEF\xBB\xBF\n" // blank lines
                 "\xEF\xBB\xBF\xEF\xBB\xBF" +
                     ping +
                     "\r\n"                                    // marks, CRLF
                     "{\"id\":2,\"method\":\"p\xC3\x28ng\"}\n" // not UTF-8
                     "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"get_meeting\","
                     "\"arguments\":{\"id\":" +
                     std::to_string(fixture.budget) +
                     "}}}\n"
                     "{\"id\":4,\"method\":\"ping\"}", // last line without a line feed
                 folders_of(fixture));
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 4u) << run.errors;
  EXPECT_EQ(run.lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(run.lines[1],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  const Json meeting =
      Json::parse(Json::parse(run.lines[2])["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(meeting["title"], "Budget review");
  EXPECT_EQ(run.lines[3], R"({"jsonrpc":"2.0","id":4,"result":{}})");
  EXPECT_TRUE(run.errors.empty()) << run.errors;
}

// A peer matches a reply to its request by the id: it goes back as it was written, whatever the
// number (past 64 bits, with a fraction or an exponent, a negative zero) or the text.
TEST(ToolServer, EchoesEachIdExactlyAsItCame) {
  testing::MeetingsFixture fixture;
  const std::vector<std::string> ids = {"18446744073709551616",
                                        "1.0",
                                        "1e2",
                                        "-0",
                                        "123456789012345678901234567890",
                                        "18446744073709551615",
                                        "-9223372036854775808",
                                        R"("\u00e9 x")",
                                        "7"};
  std::string input;
  for (const std::string &id : ids)
    input += R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}\n";
  const ServerRun run = run_server(fixture.dir.path(), input, folders_of(fixture));
  ASSERT_EQ(run.lines.size(), ids.size()) << run.errors;
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(run.lines[i], R"({"jsonrpc":"2.0","id":)" +
                                (i == 7 ? std::string(R"("é x")") : ids[i]) + R"(,"result":{}})");
}

// With the desktop program closed, a session that only reads leaves the meetings file as it
// found it: no write-ahead log or shared-memory file beside it.
TEST(ToolServer, ASessionThatOnlyReadsLeavesNoFilesBehind) {
  testing::MeetingsFixture fixture;
  const fs::path notes = fixture.paths.notes_db;
  ASSERT_TRUE(fs::exists(notes));
  ASSERT_FALSE(fs::exists(notes.string() + "-wal"));
  const ServerRun run = run_server(
      fixture.dir.path(),
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"budget"}}})"
      "\n",
      folders_of(fixture));
  ASSERT_EQ(run.lines.size(), 2u) << run.errors;
  EXPECT_EQ(Json::parse(run.lines[0])["result"]["isError"], false) << run.lines[0];
  EXPECT_EQ(Json::parse(run.lines[1])["result"]["isError"], false) << run.lines[1];
  EXPECT_FALSE(fs::exists(notes.string() + "-wal"));
  EXPECT_FALSE(fs::exists(notes.string() + "-shm"));
}

TEST(ToolServer, EmptyInputAndNoHomeFolder) {
  tessaly::testing::TempDir dir;
  const ServerRun empty = run_server(dir.path(), "", "LOCALAPPDATA=/x APPDATA=/y");
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.lines.empty());
  const ServerRun homeless =
      run_server(dir.path(),
                 R"({"id":1,"method":"ping"})"
                 "\n",
                 "env -u LOCALAPPDATA -u APPDATA -u HOME -u XDG_DATA_HOME -u "
                 "XDG_CONFIG_HOME");
  EXPECT_EQ(homeless.status, 1);
  EXPECT_TRUE(homeless.lines.empty());
  EXPECT_EQ(homeless.errors, "tessaly --mcp: no home folder\n");
}

// A client that has gone away: the reply meets a pipe with no reader. The child starts with
// SIGPIPE at its default, as a fresh process does, whatever this test runner inherited.
TEST(ToolServer, AClientThatGoesAwayIsAWriteErrorNotASignal) {
  testing::MeetingsFixture fixture;
  const fs::path errors = fixture.dir / "err.txt";
  tessaly::testing::ChildProcess server(
      {TESSALY_EXE, "--mcp"}, {.environment = {"LOCALAPPDATA=" + fixture.folders.local().string(),
                                               "APPDATA=" + fixture.folders.roaming().string()},
                               .errors = errors,
                               .default_sigpipe = true});
  server.close_output();
  ASSERT_TRUE(server.write(R"({"id":1,"method":"ping"})"
                           "\n"));

  const int raw = server.wait_raw();
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(tessaly::testing::read_file(errors), "tessaly --mcp: Broken pipe\n");
}

// The desktop application may hold the write lock of "notes.db" while an AI application ticks
// a to-do off: the tool server waits for it (up to its busy time-out) instead of answering
// "database is locked".
TEST(ToolServer, CompleteTodoWaitsForTheDesktopAppsWriteLock) {
  testing::MeetingsFixture fixture;
  tessaly::testing::ChildProcess server({TESSALY_EXE, "--mcp"});
  ASSERT_TRUE(server.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n"));
  ASSERT_TRUE(server.read_line(30'000)) << "the server did not start";

  auto desktop = db::Connection::open(fixture.paths.notes_db.string(), db::OpenMode::ReadWrite);
  ASSERT_TRUE(desktop) << desktop.error().message;
  ASSERT_TRUE(desktop->exec("BEGIN IMMEDIATE; UPDATE notes SET title = title"));
  ASSERT_TRUE(server.write(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"complete_todo",)"
      R"("arguments":{"id":)" +
      std::to_string(fixture.todo_mine) + "}}}\n"));
  // Give the server time to meet the lock; what it answers is read after the release either way.
  std::optional<std::string> answer = server.read_line(300);
  ASSERT_TRUE(desktop->exec("COMMIT"));
  if (!answer) answer = server.read_line(30'000);

  ASSERT_TRUE(answer);
  const Json result = Json::parse(*answer)["result"];
  ASSERT_EQ(result["isError"], false) << result["content"][0]["text"];
  EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()),
            (Json{{"id", fixture.todo_mine}, {"text", "Book the room"}, {"done", true}}));
  EXPECT_EQ(*desktop->query_value<std::string>("SELECT status FROM todos WHERE id = ?1",
                                               fixture.todo_mine),
            "done");
  EXPECT_EQ(server.wait(), 0);
}

// Other AI applications start the server for every session and wait on it, so it must not
// load the desktop half: neither at start (what ldd lists) nor later (what it has mapped once
// it has answered a call that reads the database).
TEST(ToolServer, MapsNoDesktopLibrary) {
  testing::MeetingsFixture fixture;
  tessaly::testing::ChildProcess ldd({"ldd", TESSALY_EXE});
  const std::string linked = ldd.read_all();
  ASSERT_EQ(ldd.wait(), 0);

  tessaly::testing::ChildProcess server({TESSALY_EXE, "--mcp"});
  ASSERT_TRUE(server.write(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings"}})"
      "\n"));
  ASSERT_TRUE(server.read_line());
  const std::optional<std::string> listed = server.read_line();
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("Budget review"), std::string::npos) << *listed;
  const std::string mapped =
      tessaly::testing::read_file(fs::path("/proc") / std::to_string(server.pid()) / "maps");
  EXPECT_EQ(server.wait(), 0);

  EXPECT_NE(linked.find("libc.so"), std::string::npos) << linked;
  EXPECT_NE(mapped.find("libc.so"), std::string::npos);
  for (const char *library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                              "libonnxruntime", "libtessaly_desktop", "libX11", "libggml"}) {
    EXPECT_EQ(linked.find(library), std::string::npos) << library << " in\n" << linked;
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Nor any shared C++ library: the executable carries its own runtime (the sanitizer build
  // keeps the shared one).
  for (const char *library : {"libstdc++", "libgcc_s", "libfmt", "libutf8proc"}) {
    EXPECT_EQ(linked.find(library), std::string::npos) << library << " in\n" << linked;
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
  }
#endif
}

// The real client library of the protocol, pinned in tests/mcp/sdk.
TEST(ToolServer, AnswersTheSdkClient) {
  testing::MeetingsFixture fixture;
  const fs::path sdk = tessaly::testing::source_dir() / "third_party" / "mcp-sdk";
  ASSERT_TRUE(fs::exists(sdk / "node_modules")) << "run scripts/deps.sh";
  const Json plan{
      {"versions", {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "1999-01-01"}},
      {"calls",
       {{{"name", "list_meetings"}, {"arguments", Json::object()}},
        {{"name", "search_meetings"}, {"arguments", {{"query", "zebra"}}}},
        {{"name", "list_todos"}, {"arguments", {{"status", "waiting"}}}},
        {{"name", "complete_todo"}, {"arguments", {{"id", fixture.todo_waiting}}}}}}};
  tessaly::testing::write_file(fixture.dir / "plan.json", plan.dump());
  const std::string command =
      folders_of(fixture) + " MCP_SDK_DIR='" + sdk.string() +
      "' TESSALY_EXE='" TESSALY_EXE "' node '" +
      (tessaly::testing::source_dir() / "tests/mcp/sdk/drive.cjs").string() + "' '" +
      (fixture.dir / "plan.json").string() + "' > '" + (fixture.dir / "result.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Json result = Json::parse(tessaly::testing::read_file(fixture.dir / "result.json"));

  EXPECT_EQ(result["server"], (Json{{"name", "tessaly"}, {"version", "1.5.5"}}));
  EXPECT_EQ(result["versions"],
            Json::array({"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2025-11-25"}));
  EXPECT_EQ(result["tools"], mcp_tool_list());
  ASSERT_EQ(result["calls"].size(), 4u);
  for (const Json &call : result["calls"])
    EXPECT_FALSE(call["isError"]) << call["text"];
  EXPECT_EQ(Json::parse(result["calls"][0]["text"].get<std::string>())["meetings"].size(), 3u);
  EXPECT_EQ(Json::parse(result["calls"][1]["text"].get<std::string>())["matches"][0]["id"],
            fixture.sync_a);
  EXPECT_EQ(Json::parse(result["calls"][3]["text"].get<std::string>())["done"], true);

  fixture.set_ai_apps(R"({"aiAppsEnabled": false})");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Json off = Json::parse(tessaly::testing::read_file(fixture.dir / "result.json"));
  for (const Json &call : off["calls"]) {
    EXPECT_TRUE(call["isError"]);
    EXPECT_EQ(call["text"], kSwitchOffText);
  }
}

} // namespace
} // namespace tessaly::mcp
