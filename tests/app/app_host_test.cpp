// The application handle between the shell and the commands: a command's JSON text reaches the
// page as written, and nothing reaches a shell the handle has let go of.
#include "src/app/app_host.h"
#include "src/devices/mic_directory.h"
#include "src/shell/headless_shell.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tessaly::app {
namespace {

// The real dispatcher, with one command in front of it that rejects with an error object, as
// the work e-mail commands do.
bool dispatch_with_error_object(commands::CommandCall call) {
  if (call.name == "verify_work_email") {
    call.reply.reject(R"({"code":"WRONG_CODE","attemptsLeft":2})");
    return true;
  }
  return commands::dispatch_command(std::move(call));
}

TEST(AppHost, AnswersReachThePageAsTheCommandWroteThem) {
  auto host = std::make_shared<app::AppHost>();
  host->states().manage(std::make_shared<devices::mic_choice::MicDirectory>(
      devices::mic_choice::MicDirectory{.enumerate = [] {
        return std::vector<devices::mic_choice::MicDevice>{
            {.name = "Built-in", .is_default = true, .transport = 0},
            {.name = "Headset", .is_default = false, .transport = 1}};
      }}));
  shell::ShellBuilder builder;
  builder.command_handler = app::make_command_handler(host, dispatch_with_error_object);
  shell::HeadlessShell shell(std::move(builder), tessaly::testing::default_shell_context());
  host->bind(shell);

  struct Case {
    const char *command;
    bool ok;
    const char *json;
  } cases[] = {
      // Members in the order the command gives them, not sorted.
      {"list_mics", true,
       R"([{"name":"Built-in","transport":"built_in","default":true},)"
       R"({"name":"Headset","transport":"bluetooth","default":false}])"},
      // An error object stays an object.
      {"verify_work_email", false, R"({"code":"WRONG_CODE","attemptsLeft":2})"},
      {"set_try_it", false, R"("command set_try_it is missing its argument open")"},
  };
  for (const Case &c : cases) {
    const shell::Answer answer = shell.answer_from("main", c.command);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.json, c.json) << c.command;
  }
  host->unbind();
}

// The note finisher's hooks run on the pools and reach the handle through its link: a call under
// way keeps the handle from going until it returns, and a call after it has gone does nothing.
TEST(AppHost, ItsLinkReachesItUntilItGoesAndHoldsItsEndWhileACallIsUnderWay) {
  auto host = std::make_unique<app::AppHost>();
  const app::AppHost *const address = host.get();
  auto link = host->link();
  int reached = 0;
  link->with_host([&](app::AppHost &h) {
    EXPECT_EQ(&h, address);
    ++reached;
  });

  std::promise<void> entered, release;
  std::atomic<bool> gone{false};
  std::thread call([&] {
    link->with_host([&](app::AppHost &h) {
      entered.set_value();
      release.get_future().wait();
      EXPECT_FALSE(gone.load());
      (void)h.states().try_state<devices::mic_choice::MicDirectory>();
      ++reached;
    });
  });
  entered.get_future().wait();
  std::thread end([&] {
    host.reset();
    gone = true;
  });
  release.set_value();
  call.join();
  end.join();

  link->with_host([&](app::AppHost &) { ++reached; });
  EXPECT_EQ(reached, 2);
}

} // namespace
} // namespace tessaly::app
