// The bundle's launcher script under the real Node.js: with Tessaly installed it relays the
// protocol to "tessaly --mcp"; without it, it answers just enough to say so.
#include "src/mcp/bundle/bundle.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace tessaly::mcp::bundle {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::TempDir;

// Runs the launcher as Claude runs it from the manifest of a bundle made by `made_by` (its
// "${__dirname}" the folder the launcher is in), with the given input lines and HOME; returns its
// output lines.
std::vector<nlohmann::json> run_launcher(const TempDir &dir, const std::string &input, int *status,
                                         const std::string &made_by = "/no/such/tessaly") {
  fs::create_directories(dir / "server");
  tessaly::testing::write_file(dir / "server" / "index.js", launcher_script());
  tessaly::testing::write_file(dir / "input.txt", input);
  std::string command = "cd '" + dir.path().string() + "' && HOME='" + (dir / "home").string() +
                        "' PATH=/usr/bin:/bin LOCALAPPDATA='" + (dir / "local").string() +
                        "' APPDATA='" + (dir / "roaming").string() + "' node";
  const Json manifest = extension_manifest("1.5.5", made_by);
  for (std::string arg : manifest["server"]["mcp_config"]["args"]) {
    if (const auto at = arg.find("${__dirname}"); at != std::string::npos)
      arg.replace(at, 12, dir.path().string());
    command += " '" + arg + "'";
  }
  command += " < input.txt > output.txt";
  *status = std::system(command.c_str());
  std::vector<nlohmann::json> replies;
  std::istringstream lines(tessaly::testing::read_file(dir / "output.txt"));
  for (std::string line; std::getline(lines, line);)
    replies.push_back(nlohmann::json::parse(line));
  return replies;
}

const std::string kInitialize =
    "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2024-11-05\"}}\n";

TEST(Launcher, WithoutTessalyAnswersThatItIsNotInstalled) {
  TempDir dir;
  int status = -1;
  const auto replies =
      run_launcher(dir,
                   "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"
                   "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                   "not json\n"
                   "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"tools/call\"}\n"
                   "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"other\"}\n",
                   &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["version"], "0");
  EXPECT_EQ(replies[1]["id"], "a");
  EXPECT_EQ(replies[1]["result"]["isError"], true);
  EXPECT_EQ(replies[1]["result"]["content"][0]["text"],
            "Tessaly isn't installed here. Install Tessaly, then add it to Claude again.");
  EXPECT_TRUE(replies[2]["id"].is_null());
  EXPECT_EQ(replies[2]["error"]["code"], -32601);
}

// The program that made the bundle is gone (moved, a build folder removed): the installed one.
TEST(Launcher, RelaysToTheInstalledApplication) {
  TempDir dir;
  fs::create_directories(dir / "home" / ".local" / "bin");
  fs::create_symlink(TESSALY_EXE, dir / "home" / ".local" / "bin" / "tessaly");
  int status = -1;
  const auto replies = run_launcher(dir, kInitialize, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 7);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["version"], "1.5.5");
}

// A program run from where it was built, in none of the places an installed one lives.
TEST(Launcher, RelaysToTheProgramThatMadeTheBundleWhereverItRuns) {
  TempDir dir;
  int status = -1;
  const auto replies = run_launcher(dir, kInitialize, &status, TESSALY_EXE);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "tessaly");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["version"], "1.5.5");
}

} // namespace
} // namespace tessaly::mcp::bundle
