// The dictate command in a headless Wayland session (tests/support/with_weston.sh), where the
// program cannot hear the keys itself: the real executable started with "--dictate=press" and
// "--dictate=release", as a desktop shortcut starts it, hands the keys through the real
// single-instance socket to a running instance, whose dictation controller records espeak-ng
// speech from a private PulseAudio microphone (scripted recognition) and hands the text to the
// paste. The headless compositor has no seat, so no key can reach a native Wayland field
// there: the test checks the text the keyboard is asked to send instead.
#include "src/app/host.h"
#include "src/app/instance.h"
#include "src/app/startup.h"
#include "src/shell/headless_shell.h"
#include "tests/dictation/pulse_fixture.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"

#include "tests/support/wayland_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

TEST(WaylandDictate, TheDictateCommandHeldDictatesFromTheMicrophone) {
  if (const auto why = testing::no_wayland_session()) GTEST_SKIP() << *why;
  EXPECT_EQ(testing::session_type(), "wayland");

  dictation::testing::PulseDictation p;
  p.model->set_fallback("Send the report on Friday.");
  auto pasted = make_channel<std::string>();
  dictation::ControllerDeps deps = p.deps();
  deps.finish.text_before_caret = [] { return std::optional<std::string>(""); };
  deps.finish.foreground_exe_name = [] { return std::optional<std::string>("gedit"); };
  deps.finish.focus_may_be_password = [] { return false; };
  deps.finish.paste_text = [sender = pasted.first](const std::string &text) {
    return sender.send(text);
  };
  p.start(std::move(deps));

  // The running instance: its claim in the session's runtime folder, later starts served into
  // a shell whose dictation is the controller above.
  auto host = std::make_shared<app::AppHost>();
  host->states().manage(std::make_shared<dictation::DictationTx>(dictation::DictationTx{p.tx}));
  auto context = config::build_app_context({});
  ASSERT_TRUE(context);
  shell::HeadlessShell shell(make_shell_builder(app::make_command_handler(host), host),
                             std::move(*context));
  const char *args[] = {"tessaly"};
  app::InstanceStart running = app::claim_desktop_instance(args);
  ASSERT_TRUE(running.claim) << running.failure.value_or("handed over to another instance");
  app::serve_later_starts(*running.claim, shell);

  const auto key = [](const char *argument) {
    testing::ChildProcess start({TESSALY_EXE, argument}, {.quiet = true});
    return start.wait();
  };
  ASSERT_EQ(key("--dictate=press"), 0);
  ASSERT_TRUE(dictation::testing::eventually([&] {
    shell.run_pending();
    return !p.bars.window->payloads("voice-mic").empty();
  })) << "the press never opened the microphone";
  p.speak_into_mic(testing::speak("Send the report on Friday.", 48'000));
  ASSERT_EQ(key("--dictate=release"), 0);

  std::optional<std::string> text;
  EXPECT_TRUE(dictation::testing::eventually([&] {
    shell.run_pending();
    text = pasted.second.try_recv();
    return text.has_value();
  }));
  EXPECT_EQ(text, "Send the report on Friday.");
  EXPECT_FALSE(p.model->calls().empty()) << "the speech was recognised";
  EXPECT_EQ(shell.window("main")->focus_requests, 0) << "a shortcut brings no window forward";
  running.claim.reset();
}

} // namespace
} // namespace tessaly
