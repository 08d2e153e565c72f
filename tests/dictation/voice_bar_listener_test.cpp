// The voice bar's front-end events on the headless shell: each is acted on only when the bar's
// own window sent it, so no other page can start, cancel or steer a dictation.
#include "src/dictation/shell_bar_window.h"
#include "src/shell/headless_shell.h"
#include "tests/dictation/fixtures.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

namespace ev = commands::dictation_event;

TEST(VoiceBarListeners, TakeTheBarsEventsOnlyFromItsOwnWindow) {
  auto context = config::build_app_context({});
  ASSERT_TRUE(context) << context.error().message;
  shell::HeadlessShell shell(shell::ShellBuilder{}, std::move(*context));
  config::WindowSettings bar_window;
  bar_window.label = "voicebar";
  bar_window.page = "index.html";
  bar_window.visible = false;
  ASSERT_TRUE(shell.create_window(bar_window));
  testing::BarRig bars;
  auto [tx, rx] = make_channel<commands::DictationEvent>();
  auto signals = std::make_shared<PressSignals>(nullptr);
  (void)listen_to_voice_bar(shell, bars.bar, tx, signals);

  const auto emit_from = [&](std::string_view window, std::string_view event) {
    return shell.invoke_from(window, "plugin:event|emit",
                             {{"event", std::string(event)}, {"payload", nullptr}});
  };
  for (const char *event : {"voice-bar-dictate", "voice-bar-cancel"}) {
    ASSERT_TRUE(emit_from("main", event)) << event;
    EXPECT_FALSE(rx.try_recv()) << event << " from the main window";
  }
  EXPECT_FALSE(signals->press_pending());

  ASSERT_TRUE(emit_from("voicebar", "voice-bar-dictate"));
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<ev::BarDictate>(*got));
  EXPECT_TRUE(signals->press_pending());
  ASSERT_TRUE(emit_from("voicebar", "voice-bar-cancel"));
  got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<ev::BarCancel>(*got));

  bars.bar->show_unpasted("kept");
  ASSERT_TRUE(emit_from("main", "voice-bar-unpasted-close"));
  EXPECT_EQ(bars.bar->shown(), VoiceBarState::Unpasted);
  ASSERT_TRUE(emit_from("voicebar", "voice-bar-unpasted-close"));
  EXPECT_EQ(bars.bar->shown(), VoiceBarState::Hidden);
}

} // namespace
} // namespace tessaly::dictation
