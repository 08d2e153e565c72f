// The application handle between the shell and the commands: a command's JSON text reaches the
// page as written, and nothing reaches a shell the handle has let go of.
#include "src/app/host.h"
#include "src/recording/mic_choice/mic_directory.h"
#include "src/shell/headless_shell.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

namespace tessaly {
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
  host->states().manage(
      std::make_shared<mic_choice::MicDirectory>(mic_choice::MicDirectory{.enumerate = [] {
        return std::vector<mic_choice::MicDevice>{
            {.name = "Built-in", .is_default = true, .transport = 0},
            {.name = "Headset", .is_default = false, .transport = 1}};
      }}));
  shell::ShellBuilder builder;
  builder.command_handler = app::make_command_handler(host, dispatch_with_error_object);
  shell::HeadlessShell shell(std::move(builder), testing::default_shell_context());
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

} // namespace
} // namespace tessaly
