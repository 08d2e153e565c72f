// The AI-app commands reach their bodies with decoded arguments and answer in order.
#include "src/commands/dispatch.h"
#include "src/platform/fake/fake_opener.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

Answer run(const std::shared_ptr<FakeHost> &host, std::string name, Json arguments) {
  auto test = make_call(std::move(name), Json(std::move(arguments)), host);
  dispatch_command(std::move(test.call));
  // value() throws if no answer came, which fails the test here and not at a later comparison.
  return test.slot->wait().value();
}

TEST(AiAppCommands, DecodeAnswerInOrderAndUseTheOpener) {
  tessaly::testing::TempDir dir;
  // Points the data folders into the temporary folder, so the add and remove below work on files
  // there. It has to be in place before the first command runs.
  tessaly::testing::ScopedDataFolders folders(dir.path());
  std::filesystem::create_directories(folders.profile() / ".cursor");
  auto host = std::make_shared<FakeHost>();
  auto opener = std::make_shared<platform::fake::FakeOpener>();

  const Answer status = run(host, "ai_apps_status", Json::object());
  ASSERT_TRUE(status.ok) << status.json;
  // Only the start is compared, which fixes the first app and the order of its fields; the rest of
  // the list stays free to change.
  EXPECT_TRUE(
      status.json.starts_with(R"([{"app":"claude","name":"Claude Desktop","installed":false,)"))
      << status.json;

  // The name has to match exactly: "claude" is the id in the list above, and the capital makes it
  // unknown.
  EXPECT_EQ(run(host, "ai_app_remove", {{"app", "Claude"}}).json, R"("Unknown app: Claude")");
  EXPECT_FALSE(run(host, "ai_app_add", Json::object()).ok);
  const Answer install = run(host, "ai_app_install", {{"app", "cursor"}});
  EXPECT_FALSE(install.ok) << "no opener registered yet";
  // Registered under the interface type, which is what the command looks up. The call before it
  // had to fail without one.
  host->states().manage<platform::SystemOpener>(opener);
  EXPECT_EQ(run(host, "ai_app_install", {{"app", "cursor"}}).json, "null");
  // One entry, from the second attempt only.
  ASSERT_EQ(opener->opened().size(), 1u);

  const Answer added = run(host, "ai_app_add", {{"app", "cursor"}});
  ASSERT_TRUE(added.ok) << added.json;
  EXPECT_TRUE(added.json.starts_with(R"({"path":")")) << added.json;
  // Depends on the add above: true reports that there was an entry to remove.
  EXPECT_EQ(run(host, "ai_app_remove", {{"app", "cursor"}}).json, "true");
}

} // namespace
} // namespace tessaly::commands
