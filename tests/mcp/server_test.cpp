// "tessaly --mcp" as another AI application starts it: lines in, replies out, and the MCP SDK's
// own stdio client talking to it.
#include "src/mcp/catalogue.h"
#include "tests/mcp/meetings_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

extern char **environ;

namespace tessaly::mcp {
namespace {

namespace fs = std::filesystem;

struct ServerRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;
};

// Runs the program with `input` on standard input; `environment` is put before the command.
ServerRun run_server(const fs::path& dir, const std::string& input, const std::string& environment) {
  tessaly::testing::write_file(dir / "in.txt", input);
  const std::string command = environment + " '" TESSALY_EXE "' --mcp < '" + (dir / "in.txt").string() +
                              "' > '" + (dir / "out.txt").string() + "' 2> '" +
                              (dir / "err.txt").string() + "'";
  const int status = std::system(command.c_str());
  ServerRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(tessaly::testing::read_file(dir / "out.txt"));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.errors = tessaly::testing::read_file(dir / "err.txt");
  return run;
}

std::string folders_of(const testing::MeetingsFixture& fixture) {
  return "LOCALAPPDATA='" + fixture.folders.local().string() + "' APPDATA='" +
         fixture.folders.roaming().string() + "'";
}

TEST(ToolServer, ReadsLinesAsTheyComeAndGoesOnAfterBadOnes) {
  testing::MeetingsFixture fixture;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const ServerRun run = run_server(fixture.dir.path(),
                             "\n   \n\xEF\xBB\xBF\xEF\xBB\xBF\n"                 // blank lines
                             "\xEF\xBB\xBF\xEF\xBB\xBF" + ping + "\r\n"          // marks, CRLF
                             "{\"id\":2,\"method\":\"p\xC3\x28ng\"}\n"           // not UTF-8
                             "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"get_meeting\","
                             "\"arguments\":{\"id\":" + std::to_string(fixture.budget) +
                                 "}}}\n"
                             "{\"id\":4,\"method\":\"ping\"}", // last line without a line feed
                             folders_of(fixture));
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 4u) << run.errors;
  EXPECT_EQ(run.lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(run.lines[1], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  const Json meeting = Json::parse(Json::parse(run.lines[2])["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(meeting["title"], "Budget review");
  EXPECT_EQ(run.lines[3], R"({"jsonrpc":"2.0","id":4,"result":{}})");
  EXPECT_TRUE(run.errors.empty()) << run.errors;
}

TEST(ToolServer, EmptyInputAndNoHomeFolder) {
  tessaly::testing::TempDir dir;
  const ServerRun empty = run_server(dir.path(), "", "LOCALAPPDATA=/x APPDATA=/y");
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.lines.empty());
  const ServerRun homeless = run_server(dir.path(), R"({"id":1,"method":"ping"})" "\n",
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
  tessaly::testing::write_file(fixture.dir / "in.txt", R"({"id":1,"method":"ping"})"
                                                       "\n");
  const std::string err = (fixture.dir / "err.txt").string();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, (fixture.dir / "in.txt").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> environment = {"LOCALAPPDATA=" + fixture.folders.local().string(),
                                          "APPDATA=" + fixture.folders.roaming().string()};
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  std::vector<char *> envp;
  for (std::string &entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  char exe[] = TESSALY_EXE;
  char mode[] = "--mcp";
  char *argv[] = {exe, mode, nullptr};

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, exe, &files, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tessaly::testing::read_file(err), "tessaly --mcp: Broken pipe\n");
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
      folders_of(fixture) + " MCP_SDK_DIR='" + sdk.string() + "' TESSALY_EXE='" TESSALY_EXE "' node '" +
      (tessaly::testing::source_dir() / "tests/mcp/sdk/drive.cjs").string() + "' '" +
      (fixture.dir / "plan.json").string() + "' > '" + (fixture.dir / "result.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Json result = Json::parse(tessaly::testing::read_file(fixture.dir / "result.json"));

  EXPECT_EQ(result["server"], (Json{{"name", "tessaly"}, {"version", "1.5.5"}}));
  EXPECT_EQ(result["versions"],
            Json::array({"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2025-11-25"}));
  EXPECT_EQ(result["tools"], mcp_tool_list());
  ASSERT_EQ(result["calls"].size(), 4u);
  for (const Json& call : result["calls"]) EXPECT_FALSE(call["isError"]) << call["text"];
  EXPECT_EQ(Json::parse(result["calls"][0]["text"].get<std::string>())["meetings"].size(), 3u);
  EXPECT_EQ(Json::parse(result["calls"][1]["text"].get<std::string>())["matches"][0]["id"],
            fixture.sync_a);
  EXPECT_EQ(Json::parse(result["calls"][3]["text"].get<std::string>())["done"], true);

  fixture.set_ai_apps(R"({"aiAppsEnabled": false})");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Json off = Json::parse(tessaly::testing::read_file(fixture.dir / "result.json"));
  for (const Json& call : off["calls"]) {
    EXPECT_TRUE(call["isError"]);
    EXPECT_EQ(call["text"], kSwitchOffText);
  }
}

} // namespace
} // namespace tessaly::mcp
