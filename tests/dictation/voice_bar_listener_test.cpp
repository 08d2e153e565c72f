// The voice bar's front-end events on the headless shell: each is acted on only when the bar's
// own window sent it, so no other page can start, cancel or steer a dictation.
#include "src/dictation/voice_bar/shell_bar_window.h"
#include "src/shell/headless_shell.h"
#include "tests/dictation/fixtures.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

namespace ev = dictation::dictation_event;

// The headless shell with the application's windows and the bar's own, hidden.
std::unique_ptr<shell::HeadlessShell> shell_with_bar_window() {
  auto context = config::build_app_context({});
  if (!context) {
    ADD_FAILURE() << context.error().message;
    return nullptr;
  }
  auto shell = std::make_unique<shell::HeadlessShell>(shell::ShellBuilder{}, std::move(*context));
  config::WindowSettings bar_window;
  bar_window.label = "voicebar";
  bar_window.page = "index.html";
  bar_window.visible = false;
  if (auto made = shell->create_window(bar_window); !made) {
    ADD_FAILURE() << made.error().message;
    return nullptr;
  }
  return shell;
}

// That shell with the bar's listeners on it, sending to `channel`.
struct ListenedBar {
  explicit ListenedBar(std::shared_ptr<PressSignals> signals) {
    if (shell) (void)listen_to_voice_bar(*shell, bars.bar, channel.first, std::move(signals));
  }
  std::unique_ptr<shell::HeadlessShell> shell = shell_with_bar_window();
  testing::BarRig bars;
  decltype(make_channel<dictation::DictationEvent>()) channel =
      make_channel<dictation::DictationEvent>();
};

TEST(VoiceBarListeners, TakeTheBarsEventsOnlyFromItsOwnWindow) {
  auto signals = std::make_shared<PressSignals>(nullptr);
  ListenedBar rig(signals);
  ASSERT_TRUE(rig.shell);
  shell::HeadlessShell &shell = *rig.shell;
  testing::BarRig &bars = rig.bars;
  auto &rx = rig.channel.second;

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

// "voice-bar-pill" shapes the bar's window to the boxes its page draws; a box list from any
// other window, or anything that is not a list of boxes, leaves the shape as it was.
TEST(VoiceBarListeners, TheBarsDrawnBoxesShapeItsWindow) {
  ListenedBar rig(nullptr);
  ASSERT_TRUE(rig.shell);
  shell::HeadlessShell &shell = *rig.shell;
  const auto send = [&](std::string_view window, const nlohmann::json &payload) {
    return shell.invoke_from(window, "plugin:event|emit",
                             {{"event", "voice-bar-pill"}, {"payload", payload}});
  };
  const auto shape = [&] { return shell.window("voicebar")->shape; };
  const nlohmann::json square = {{{"x", 10}, {"y", 20}, {"width", 30}, {"height", 32}}};

  ASSERT_TRUE(send("main", square));
  EXPECT_EQ(shape(), std::nullopt);
  ASSERT_TRUE(send("voicebar", square));
  EXPECT_EQ(shape(), (std::vector<shell::Rect>{{10, 20, 30, 32}}));

  const nlohmann::json refused[] = {
      nlohmann::json::object(),
      {{{"x", 1}, {"y", 2}, {"width", 3}}},                  // no height
      {{{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}}, // a number as text
      {{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"radius", nullptr}}},
      nlohmann::json::array({square[0], 7}),
      nlohmann::json(std::vector<nlohmann::json>(17, square[0])), // more than a page draws
  };
  for (const auto &payload : refused) {
    ASSERT_TRUE(send("voicebar", payload)) << payload.dump();
    EXPECT_EQ(shape(), (std::vector<shell::Rect>{{10, 20, 30, 32}})) << payload.dump();
  }
  ASSERT_TRUE(send("voicebar", nlohmann::json::array()));
  EXPECT_EQ(shape(), std::vector<shell::Rect>{});
}

} // namespace
} // namespace tessaly::dictation
