// The dictate command a desktop shortcut runs: which arguments are one, what the start hands to
// the running instance (or says when none runs), and how the running instance turns it into the
// dictation controller's events without bringing a window forward.
#include "src/app/deep_links.h"
#include "src/app/dictate_command.h"
#include "src/app/entry.h"
#include "src/app/instance.h"
#include "src/app/startup.h"
#include "src/dictation/base/events.h"
#include "src/platform/fake/fake_single_instance.h"
#include "src/shell/headless_shell.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tessaly::app {
namespace {

using app::DictateCommand;
namespace ev = dictation::dictation_event;

// Parsing has three outcomes: an empty optional for an argument that is no dictate command, an
// error inside the optional for a wrong key, and a command. The table runs each argument through
// the parser, the process mode and the receiving side, which have to agree.
TEST(DictateCommand, OnlyTheDictateArgumentsAreOneAndAWrongKeyIsRefused) {
  struct Case {
    const char *argument;
    std::optional<DictateCommand> command; // none: not a dictate command at all
    // Tells the two kinds of row without a command apart: "--dictate=hold" is refused with an
    // error, while "--dictates" is not a dictate command at all.
    bool refused = false;
  } cases[] = {
      {"--dictate", DictateCommand::Toggle},
      {"--dictate=press", DictateCommand::Press},
      {"--dictate=release", DictateCommand::Release},
      {"--dictate=hold", std::nullopt, true},
      {"--dictate=", std::nullopt, true},
      {"--dictate=PRESS", std::nullopt, true},
      {"--dictates", std::nullopt},
      {"--dictat", std::nullopt},
      {"dictate", std::nullopt},
      {"brevant://auth/callback?code=x", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    const auto parsed = app::dictate_command(c.argument);
    const char *args[] = {"tessaly", c.argument};
    // A refused argument still selects the dictate mode, so a mistyped shortcut ends with an error
    // message instead of opening the desktop program.
    EXPECT_EQ(choose_mode(args), parsed ? ProcessMode::DictateCommand : ProcessMode::Desktop);
    if (!c.command && !c.refused) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->has_value(), !c.refused);
    if (c.command) {
      EXPECT_EQ(**parsed, *c.command);
    }
    // On the receiving side the difference is gone: a refused key and an unrelated argument both
    // give no command.
    EXPECT_EQ(app::handed_dictate_command({"tessaly", c.argument}), c.command);
  }
  EXPECT_EQ(app::handed_dictate_command({"tessaly"}), std::nullopt);
  // The key's time that a start hands over with its command.
  for (const auto &[argument, at] :
       std::initializer_list<std::pair<const char *, std::optional<std::int64_t>>>{
           {"--key-time=1234567", 1234567},
           {"--key-time=", std::nullopt},
           {"--key-time=12x", std::nullopt},
           {"--key-time=-", std::nullopt},
           {"--other=5", std::nullopt}})
    EXPECT_EQ(app::handed_key_time({"tessaly", "--dictate=press", argument}), at) << argument;
  EXPECT_EQ(app::handed_key_time({"tessaly", "--dictate=press"}), std::nullopt);
}

// What the start writes to its standard error, through a real stream.
struct Errors {
  // The function under test writes to a FILE pointer, so a temporary file stands in for standard
  // error; it is removed when closed.
  std::FILE *file = std::tmpfile();
  ~Errors() { std::fclose(file); }
  // Reads from the start of the file, so the result holds everything written since the object was
  // made. The flush and rewind are needed because C does not allow reading straight after writing
  // on the same stream.
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    // Kept as an int, since a char could not tell EOF from a byte of the same value.
    for (int c; (c = std::fgetc(file)) != EOF;)
      out.push_back(static_cast<char>(c));
    return out;
  }
};

// Exit codes traced here: 1 when nothing runs or the running program cannot be reached, 0 when the
// command was handed over, 2 when the key is wrong.
TEST(DictateCommand, ItIsHandedOverAloneOrSaysThatNothingRuns) {
  platform::fake::FakeSingleInstance instances;
  const char *press[] = {"tessaly", "--dictate=press", "--extra"};
  {
    Errors errors;
    EXPECT_EQ(app::hand_dictate_over(instances, press, errors.file), 1);
    EXPECT_EQ(errors.text(), "Tessaly: not running, so there is nothing to dictate into: start "
                             "Tessaly, then use the shortcut again\n");
  }
  const char *plain[] = {"tessaly"};
  app::InstanceStart running = app::claim_instance(instances, plain);
  ASSERT_TRUE(running.claim) << "the command never became the instance";
  Errors errors;
  // The successful hand-over prints nothing: the text checked below holds just the messages of the
  // two failures that follow.
  EXPECT_EQ(app::hand_dictate_over(instances, press, errors.file), 0);
  const char *wrong[] = {"tessaly", "--dictate=hold"};
  EXPECT_EQ(app::hand_dictate_over(instances, wrong, errors.file), 2);
  instances.fail_with("/run/user/1000 is open to other users");
  EXPECT_EQ(app::hand_dictate_over(instances, press, errors.file), 1);
  EXPECT_EQ(errors.text(),
            "Tessaly: --dictate=hold is not a dictate command: use --dictate, --dictate=press or "
            "--dictate=release\n"
            "Tessaly: could not reach the running program: /run/user/1000 is open to other "
            "users\n");
  // Of the three attempts made while an instance runs, one arrived: the wrong key and the failed
  // connection left nothing behind. "--extra" was dropped on the way.
  ASSERT_EQ(instances.handed().size(), 1u);
  EXPECT_EQ(instances.handed()[0].arguments,
            (std::vector<std::string>{"tessaly", "--dictate=press"}));
}

TEST(DictateCommand, TheRunningInstanceSendsTheKeysToDictationAndMovesNoWindow) {
  auto host = std::make_shared<app::AppHost>();
  std::vector<std::vector<std::string>> hooked;
  // Collects the later starts that reach the ordinary path; it has to stay empty, as dictate
  // commands are taken out before it.
  host->set_later_start_hook([&](const std::vector<std::string> &args) { hooked.push_back(args); });
  // The sender goes into the host's states, where the later starts find dictation; the test keeps
  // the receiver and plays the controller.
  auto [tx, rx] = make_channel<dictation::DictationEvent>();
  host->states().manage(std::make_shared<dictation::DictationTx>(dictation::DictationTx{tx}));
  auto context = config::build_app_context({});
  ASSERT_TRUE(context);
  shell::HeadlessShell shell(make_shell_builder(app::make_command_handler(host), host),
                             std::move(*context));
  // Closed beforehand, so that a command which brought the window forward would show in the
  // visibility check at the end.
  ASSERT_TRUE(shell.close_window("main"));

  platform::fake::FakeSingleInstance instances;
  const char *args[] = {"tessaly"};
  app::InstanceStart running = app::claim_instance(instances, args);
  ASSERT_TRUE(running.claim);
  app::serve_later_starts(*running.claim, shell);
  for (const char *argument : {"--dictate=press", "--dictate=release", "--dictate"}) {
    const char *command[] = {"tessaly", argument};
    EXPECT_EQ(app::hand_dictate_over(instances, command, stderr), 0);
  }
  // A quick tap whose release's start got through first, then a hold in order: the tap's
  // press gets its release after it, and the hold is left as it came.
  for (const auto &[argument, at] :
       std::initializer_list<std::pair<const char *, std::int64_t>>{{"--dictate=release", 2000},
                                                                    {"--dictate=press", 1000},
                                                                    {"--dictate=press", 3000},
                                                                    {"--dictate=release", 4000}}) {
    const char *command[] = {"tessaly", argument};
    EXPECT_EQ(app::hand_dictate_over(instances, command, stderr, at), 0);
  }
  // The shell has to work off what the starts queued before the channel is read, because try_recv
  // does not wait for events.
  shell.run_pending();

  std::vector<std::size_t> got;
  while (auto event = rx.try_recv())
    got.push_back(event->index());
  const auto down = dictation::DictationEvent(ev::ShortcutDown{}).index();
  const auto up = dictation::DictationEvent(ev::ShortcutUp{}).index();
  const auto toggle = dictation::DictationEvent(ev::ToggleHandsFree{}).index();
  // The first three are the untimed press, release and toggle. The release at 2000 then gives up;
  // the press at 1000 is older than it, so it gives down and a further up, or the key would stay
  // held. The pair at 3000 and 4000 gives a plain down and up.
  EXPECT_EQ(got, (std::vector<std::size_t>{down, up, toggle, up, down, up, down, up}));
  EXPECT_TRUE(hooked.empty());
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_EQ(shell.window("main")->focus_requests, 0);
  running.claim.reset();
}

} // namespace
} // namespace tessaly::app
