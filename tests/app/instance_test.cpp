// The one running instance as the start-up uses it: which start goes on, what a later start
// hands over and how the running one takes it (its hook hears the arguments on the event loop
// and the main window comes forward).
#include "src/app/instance.h"
#include "src/app/startup.h"
#include "src/platform/fake/fake_single_instance.h"
#include "src/shell/headless_shell.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tessaly::app {
namespace {

TEST(SingleInstance, TheFirstStartGoesOnALaterOneIsHandedOverAFailureStops) {
  platform::fake::FakeSingleInstance instances;
  const char *first_args[] = {"tessaly"};
  app::InstanceStart first = app::claim_instance(instances, first_args);
  ASSERT_TRUE(first.claim);
  EXPECT_FALSE(first.failure);

  const char *later_args[] = {"tessaly", "brevant://open"};
  app::InstanceStart later = app::claim_instance(instances, later_args);
  EXPECT_FALSE(later.claim);
  EXPECT_FALSE(later.failure);
  ASSERT_EQ(instances.handed().size(), 1u);
  EXPECT_EQ(instances.handed()[0].arguments,
            (std::vector<std::string>{"tessaly", "brevant://open"}));
  EXPECT_EQ(instances.handed()[0].working_folder, std::filesystem::current_path().string());

  instances.fail_with("/run/user/1000 is open to other users");
  app::InstanceStart refused = app::claim_instance(instances, later_args);
  EXPECT_FALSE(refused.claim);
  EXPECT_EQ(refused.failure, "single instance: /run/user/1000 is open to other users");
}

TEST(SingleInstance, ALaterStartReachesTheHookAndBringsTheMainWindowForward) {
  auto host = std::make_shared<app::AppHost>();
  std::vector<std::vector<std::string>> hooked;
  host->set_later_start_hook([&](const std::vector<std::string> &args) { hooked.push_back(args); });
  auto context = config::build_app_context({});
  ASSERT_TRUE(context);
  shell::HeadlessShell shell(make_shell_builder(app::make_command_handler(host), host),
                             std::move(*context));
  ASSERT_TRUE(shell.close_window("main")); // closing only hides it
  ASSERT_FALSE(shell.window("main")->visible);

  platform::fake::FakeSingleInstance instances;
  const char *args[] = {"tessaly"};
  app::InstanceStart running = app::claim_instance(instances, args);
  ASSERT_TRUE(running.claim);
  app::serve_later_starts(*running.claim, shell);
  const char *later_args[] = {"tessaly", "brevant://auth/callback?code=x"};
  EXPECT_FALSE(app::claim_instance(instances, later_args).claim);

  EXPECT_TRUE(hooked.empty()) << "the hook runs on the event loop, not the listener's thread";
  shell.run_pending();
  EXPECT_EQ(hooked,
            (std::vector<std::vector<std::string>>{{"tessaly", "brevant://auth/callback?code=x"}}));
  // No tray icon to bring the window back from: it is shown, then focused.
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(shell.window("main")->focus_requests, 1);
  running.claim.reset();
}

} // namespace
} // namespace tessaly::app
