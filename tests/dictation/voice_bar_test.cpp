// The voice bar: its hold rules, the window work of each state change, where the window goes,
// the pill's hover and the watch that follows the pointer. On a fake window with hand-run
// hold timers; the same bar over the real shell runs in the display tests.
#include "src/dictation/controller/cues.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/platform/fake/fake_pointer_watch.h"
#include "tests/dictation/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using testing::BarRig;
using S = VoiceBarState;

TEST(VoiceBarHoldTime, FollowsTheTableAndDropsTheUnpastedText) {
  VoiceBarRecord record;
  record.lasting = S::Recording;
  record.unpasted_text = "kept";
  auto hold = voice_bar_hold_time(record, S::Remember);
  EXPECT_EQ(hold.sequence, 1u);
  EXPECT_EQ(hold.hold, 8000ms);
  EXPECT_EQ(record.lasting, S::Recording); // "remember" keeps the fallback
  EXPECT_FALSE(record.unpasted_text);

  hold = voice_bar_hold_time(record, S::Pasted);
  EXPECT_EQ(hold.sequence, 2u);
  EXPECT_EQ(hold.hold, 800ms);
  EXPECT_EQ(record.lasting, S::Hidden);

  record.show_always = true;
  hold = voice_bar_hold_time(record, S::Hidden);
  EXPECT_FALSE(hold.hold);
  EXPECT_EQ(record.shown, S::Idle);

  record.unpasted_text = "kept";
  (void)voice_bar_hold_time(record, S::Unpasted);
  EXPECT_EQ(record.unpasted_text, "kept");
}

TEST(VoiceBarHoldTime, EveryStateHasItsWireName) {
  for (int i = 0; i < kVoiceBarStateCount; ++i) {
    const auto state = static_cast<S>(i);
    EXPECT_EQ(parse_voice_bar_state(to_string(state)), state);
  }
  EXPECT_EQ(voice_status_to_json(S::GettingReady), "getting-ready");
  EXPECT_EQ(to_string(S::PartLost), "part-lost");
}

TEST(CueSounds, AreWholeWavFilesStartingSilent) {
  const auto rising = make_cue_sound(true);
  const auto falling = make_cue_sound(false);
  ASSERT_EQ(rising.size(), 9744u);
  ASSERT_EQ(falling.size(), 9744u);
  EXPECT_EQ(std::string(rising.begin(), rising.begin() + 4), "RIFF");
  EXPECT_EQ(rising[4] | (rising[5] << 8), 9736);
  EXPECT_EQ(rising[44], 0);
  EXPECT_EQ(rising[45], 0);
  EXPECT_NE(rising, falling);
  EXPECT_EQ(*cue_sounds().rising, rising);
}

TEST(VoiceBar, ANoticeFallsBackUnlessANewerStateCame) {
  BarRig rig;
  rig.bar->set_state(S::Holding);
  rig.bar->set_state(S::GettingReady);
  rig.advance(1999ms);
  EXPECT_EQ(rig.bar->shown(), S::GettingReady);
  rig.advance(1ms);
  EXPECT_EQ(rig.bar->shown(), S::Holding); // the fallback in force before the notice
  EXPECT_TRUE(rig.bar->active());

  rig.bar->set_state(S::Pasted);
  rig.advance(500ms);
  rig.bar->set_state(S::Processing); // newer: the pasted timer finds a newer sequence
  rig.advance(500ms);
  EXPECT_EQ(rig.bar->shown(), S::Processing);
  EXPECT_EQ(rig.window->states(), (std::vector<std::string>{"holding", "getting-ready", "holding",
                                                            "pasted", "processing"}));
}

TEST(VoiceBar, HiddenRestsOnIdleWhenTheBarIsAlwaysShown) {
  BarRig always(true);
  always.bar->set_state(S::Pasted);
  always.advance(800ms);
  EXPECT_EQ(always.window->states().back(), "idle");
  EXPECT_EQ(always.window->is_visible, true);

  BarRig plain;
  plain.bar->set_state(S::Hidden); // no window yet: only the record moves
  EXPECT_FALSE(plain.window->built);
  plain.bar->set_state(S::Pasted);
  plain.advance(800ms);
  EXPECT_EQ(plain.window->states().back(), "hidden");
  EXPECT_EQ(plain.window->is_visible, false);
}

TEST(VoiceBar, TheUnpastedCardIsTallAndTakesClicks) {
  BarRig rig;
  rig.bar->set_state(S::HandsFree);
  EXPECT_EQ(rig.window->ignores_mouse, std::nullopt); // clickable states leave it to the watch
  rig.bar->set_state(S::Holding);
  EXPECT_EQ(rig.window->ignores_mouse, true);
  rig.bar->show_unpasted("the text");
  EXPECT_EQ(rig.window->ignores_mouse, false);
  ASSERT_EQ(rig.window->sizes.size(), 1u);
  EXPECT_EQ(rig.window->sizes[0].height, 150u);
  EXPECT_EQ(rig.bar->unpasted_text(), "the text");

  rig.bar->set_state(S::Processing);
  EXPECT_EQ(rig.window->sizes.back().height, 52u);
  EXPECT_FALSE(rig.bar->unpasted_text());
  rig.bar->dismiss_notice(S::Unpasted); // moved on already: nothing
  EXPECT_EQ(rig.bar->shown(), S::Processing);

  rig.bar->show_unpasted("again");
  rig.bar->dismiss_notice(S::Unpasted);
  EXPECT_EQ(rig.bar->shown(), S::Hidden);
}

TEST(VoiceBar, AWindowThatCannotBeBuiltLeavesTheRecordAlone) {
  BarRig rig;
  rig.window->fail_build = true;
  rig.bar->set_state(S::Holding);
  EXPECT_EQ(rig.bar->shown(), S::Hidden);
  EXPECT_TRUE(rig.window->emitted.empty());
}

TEST(VoiceBar, PolishedUndoTellsTheFrontEnd) {
  BarRig rig;
  rig.bar->show_state(S::PolishedUndo);
  ASSERT_EQ(rig.front_end.size(), 1u);
  EXPECT_EQ(rig.front_end[0].event, "polish-selection-done");
  rig.advance(4000ms);
  EXPECT_FALSE(rig.bar->active());
}

TEST(VoiceBarGeometry, SitsBottomCentreOfTheWorkArea) {
  const MonitorInfo right{
      .bounds = {1920, 0, 2560, 1440}, .work = {1920, 0, 2560, 1400}, .scale = 2.0};
  // A window of 460 x 52 at scale 1 keeps its logical size on a monitor at scale 2.
  EXPECT_EQ(voice_bar_position({460, 52}, 1.0, right),
            (Position{1920 + (2560 - 920) / 2, 1400 - (104 + 48)}));
  EXPECT_EQ(voice_bar_position({460, 52}, std::nullopt, right),
            (Position{1920 + (2560 - 460) / 2, 1400 - (52 + 48)}));
  const MonitorInfo monitors[] = {
      {.bounds = {0, 0, 1920, 1080}, .work = {0, 0, 1920, 1040}, .scale = 1.0}, right};
  EXPECT_EQ(monitor_at(monitors, {2000, 1430})->work.x, 1920); // over the panel still counts
  EXPECT_FALSE(monitor_at(monitors, {-5, 10}));
}

TEST(VoiceBarGeometry, ThePillsEdgesCountAsHovering) {
  const WindowFrame window{100, 200, 460, 52};
  const PillSize pill = *pill_size(S::Holding, S::Hidden, false);
  const double left = 100 + (460 - 126) / 2.0;
  EXPECT_TRUE(pill_hovered({left, 200 + 52 - 27}, window, 1.0, pill));
  EXPECT_TRUE(pill_hovered({left + 126, 252}, window, 1.0, pill));
  EXPECT_FALSE(pill_hovered({left - 0.5, 240}, window, 1.0, pill));
  EXPECT_FALSE(pill_size(S::Processing, S::Holding, true));
  EXPECT_EQ(pill_size(S::Idle, S::Idle, true)->width, 70.5);
  EXPECT_EQ(pill_size(S::Idle, S::Holding, true)->width, 48);
}

TEST(VoiceBarGeometry, ThePillsClickAreaCoversItInWholePixels) {
  struct Case {
    PixelSize window;
    PillSize pill;
    PillArea area;
  };
  const Case cases[] = {
      {{460, 52}, {126, 27}, {167, 25, 126, 27}},
      {{460, 52}, {70.5, 27}, {194, 25, 72, 27}}, // half pixels on both sides are taken
      {{460, 52}, {48, 12}, {206, 40, 48, 12}},
      {{40, 10}, {126, 27}, {0, 0, 40, 10}}, // never beyond the window
  };
  for (const Case &c : cases)
    EXPECT_EQ(pill_area(c.window, c.pill), c.area) << c.pill.width << "x" << c.pill.height;
}

TEST(VoiceBarGeometry, TheDrawnPartsFollowTheRoundedBoxesInWholePixels) {
  using A = std::vector<PillArea>;
  struct Case {
    const char *name;
    std::vector<DrawnBox> boxes;
    A parts;
  };
  const Case cases[] = {
      // The idle pill's ends are half circles: the rows narrow toward its top and bottom.
      {"idle pill",
       {{206, 40, 48, 12, 999}},
       A{{210, 40, 40, 1},
         {208, 41, 44, 1},
         {207, 42, 46, 2},
         {206, 44, 48, 4},
         {207, 48, 46, 2},
         {208, 50, 44, 1},
         {210, 51, 40, 1}}},
      // A pixel is drawn when its centre lies in the box.
      {"half pixels", {{194.75, 25, 70.5, 27, 0}}, A{{195, 25, 70, 27}}},
      {"clipped to the window", {{-10, 40, 30, 20, 0}}, A{{0, 40, 20, 12}}},
      {"two boxes", {{0, 0, 10, 2, 0}, {20, 10, 5, 5, 0}}, A{{0, 0, 10, 2}, {20, 10, 5, 5}}},
      {"nothing drawn", {}, A{}},
      {"empty or broken boxes",
       {{10, 10, 0, 5, 0}, {std::nan(""), 0, 5, 5, 0}, {0, 0, -3, 5, 0}, {500, 0, 5, 5, 0}},
       A{}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(drawn_parts(c.boxes, {460, 52}), c.parts) << c.name;
}

struct WatchRig {
  BarRig rig;
  BarWatch watch;
  std::vector<bool> sent;
  std::chrono::steady_clock::time_point now{};

  std::chrono::milliseconds pass() {
    now += 50ms;
    return watch_voice_bar_pass(
        watch, *rig.bar, [this](bool over) { sent.push_back(over); }, now);
  }
  void point_at_pill_centre() {
    const auto &f = rig.window->frame_now;
    rig.window->pointer_at = PointerPosition{f.x + f.width / 2.0, f.y + f.height - 5.0};
  }
};

TEST(VoiceBarWatch, HoldingReportsHoverButNeitherTellsTheControllerNorTakesClicks) {
  WatchRig w;
  w.rig.bar->set_state(S::Holding);
  w.point_at_pill_centre();
  w.pass();
  EXPECT_EQ(w.rig.window->payloads("voice-bar-hover"), std::vector<testing::json>{true});
  EXPECT_TRUE(w.sent.empty());
  w.rig.window->ignores_mouse.reset();
  w.pass();
  EXPECT_EQ(w.rig.window->ignores_mouse, std::nullopt);
}

TEST(VoiceBarWatch, LeavingARecordingForProcessingEndsTheHover) {
  WatchRig w;
  w.rig.bar->set_state(S::Recording);
  w.point_at_pill_centre();
  w.pass();
  EXPECT_EQ(w.sent, std::vector<bool>{true});
  EXPECT_EQ(w.rig.window->ignores_mouse, false);
  ASSERT_TRUE(w.rig.window->mouse_pill); // only the pill takes the clicks
  EXPECT_EQ(w.rig.window->mouse_pill->width, 126);
  w.rig.bar->set_state(S::Processing); // the bar sets click-through itself here
  w.pass();
  EXPECT_EQ(w.sent, (std::vector<bool>{true, false}));
  EXPECT_EQ(w.rig.window->payloads("voice-bar-hover").back(), false);
  EXPECT_EQ(w.rig.window->ignores_mouse, true);
}

TEST(VoiceBarWatch, AnIdleBarFollowsThePointerToTheOtherMonitor) {
  WatchRig w;
  auto &window = *w.rig.window;
  window.monitor_list.push_back(
      {.bounds = {1920, 0, 1920, 1080}, .work = {1920, 0, 1920, 1040}, .scale = 1.0});
  window.pointer_at = PointerPosition{300, 300};
  w.rig.bar->apply_show_always(true);
  w.rig.bar->set_state(S::Hidden); // rests on idle
  const auto moves_before = window.moves.size();
  w.pass();
  window.pointer_at = PointerPosition{2500, 300};
  w.pass();
  ASSERT_GT(window.moves.size(), moves_before);
  EXPECT_EQ(window.moves.back(), (Position{1920 + (1920 - 460) / 2, 1040 - 76}));
  EXPECT_EQ(w.pass(), 100ms); // idle and not hovered: the slower poll
  // Resting on the idle pill: the hit area grows and the hover holds.
  w.point_at_pill_centre();
  w.pass();
  EXPECT_EQ(w.sent, std::vector<bool>{true});
  ASSERT_TRUE(window.mouse_pill); // the opened pill takes the clicks
  EXPECT_EQ(window.mouse_pill->width, 70.5);
  window.pointer_at->x += 30; // outside 48 wide, inside 70.5 wide
  w.pass();
  EXPECT_EQ(w.sent, std::vector<bool>{true});
}

// The fake window behind one lock, for a watch on its own thread; the test changes the fake
// under the same lock. Counts the pointer reads: each pass makes at least one.
class LockedBarWindow final : public BarWindow {
public:
  std::mutex mutex;
  testing::FakeBarWindow fake;
  std::atomic<int> pointer_reads{0};

  template <class F> auto with(F change) {
    std::lock_guard lock(mutex);
    return change(fake);
  }
  bool exists() override {
    return with([](auto &f) { return f.exists(); });
  }
  Status build() override {
    return with([](auto &f) { return f.build(); });
  }
  Status emit(std::string_view event, const nlohmann::json &payload) override {
    return with([&](auto &f) { return f.emit(event, payload); });
  }
  void resize(PixelSize logical) override {
    with([&](auto &f) { f.resize(logical); });
  }
  void show() override {
    with([](auto &f) { f.show(); });
  }
  void hide() override {
    with([](auto &f) { f.hide(); });
  }
  std::optional<bool> visible() override {
    return with([](auto &f) { return f.visible(); });
  }
  void set_ignores_mouse(bool ignore) override {
    with([&](auto &f) { f.set_ignores_mouse(ignore); });
  }
  void take_mouse_over(PillSize pill) override {
    with([&](auto &f) { f.take_mouse_over(pill); });
  }
  std::optional<PointerPosition> pointer() override {
    pointer_reads.fetch_add(1);
    return with([](auto &f) { return f.pointer(); });
  }
  std::vector<MonitorInfo> monitors() override {
    return with([](auto &f) { return f.monitors(); });
  }
  std::optional<WindowFrame> frame() override {
    return with([](auto &f) { return f.frame(); });
  }
  std::optional<double> scale() override {
    return with([](auto &f) { return f.scale(); });
  }
  void move_to(Position position) override {
    with([&](auto &f) { f.move_to(position); });
  }
};

template <class F> bool comes_true(F condition) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// With a pointer watch the bar's watch runs a pass for each change it is told of and none
// in between: a state change, motion (followed only while the bar shows) and a monitor
// change, which moves an idle bar although the pointer stayed where it was.
TEST(VoiceBarWatch, FollowsWhatItIsToldAndAsksNothingInBetween) {
  auto window = std::make_shared<LockedBarWindow>();
  window->with([](auto &f) {
    f.monitor_list.push_back(
        {.bounds = {1920, 0, 1920, 1080}, .work = {1920, 0, 1920, 1040}, .scale = 1.0});
    f.pointer_at = PointerPosition{300, 300};
  });
  auto bar = std::make_shared<VoiceBar>(window, make_hold_timers(), nullptr, false);
  auto watches = std::make_shared<platform::fake::FakePointerWatches>();
  auto [sender, receiver] = make_channel<dictation::DictationEvent>();
  std::jthread watch = watch_voice_bar(bar, sender, watches->maker());
  ASSERT_TRUE(comes_true([&] { return watches->following().has_value(); }));
  EXPECT_EQ(watches->following(), false); // nothing shown: motion is not followed

  bar->apply_show_always(true);
  bar->set_state(S::Hidden); // rests on idle, on the first monitor
  ASSERT_TRUE(comes_true([&] { return watches->following() == true; }));
  const auto moves = [&] { return window->with([](auto &f) { return f.moves; }); };
  ASSERT_TRUE(comes_true([&] { return !moves().empty(); }));

  // At rest nothing is asked for.
  const int reads = window->pointer_reads.load();
  std::this_thread::sleep_for(300ms); // a span to look at, not a wait
  EXPECT_EQ(window->pointer_reads.load(), reads);

  // Motion to the other monitor takes the idle bar along.
  const Position on_second{1920 + (1920 - 460) / 2, 1040 - 76};
  window->with([](auto &f) { f.pointer_at = PointerPosition{2500, 300}; });
  ASSERT_TRUE(watches->change(platform::PointerChange::Moved));
  ASSERT_TRUE(comes_true([&] { return moves().back() == on_second; }));

  // A panel comes on the second monitor; the pointer does not move.
  window->with([](auto &f) { f.monitor_list[1].work.height = 1000; });
  ASSERT_TRUE(watches->change(platform::PointerChange::Monitors));
  ASSERT_TRUE(comes_true([&] { return moves().back() == (Position{on_second.x, 1000 - 76}); }));

  // A recording with the pointer already on its pill: hovered without any motion.
  window->with([](auto &f) {
    f.pointer_at = PointerPosition{f.frame_now.x + 230.0, f.frame_now.y + 52.0 - 5};
  });
  bar->set_state(S::Recording);
  const auto told = receiver.recv_for(10s);
  ASSERT_TRUE(told);
  const auto *hover = std::get_if<dictation::dictation_event::BarHover>(&*told);
  ASSERT_NE(hover, nullptr);
  EXPECT_TRUE(hover->entered);

  // Hidden, the bar stops following the pointer.
  bar->apply_show_always(false);
  bar->set_state(S::Hidden);
  EXPECT_TRUE(comes_true([&] { return watches->following() == false; }));
}

TEST(VoiceBarEvents, AreTakenOnlyFromTheBarsOwnWindow) {
  EXPECT_TRUE(from_window("voicebar", kVoiceBarWindow));
  EXPECT_FALSE(from_window("main", kVoiceBarWindow));
  EXPECT_FALSE(from_window("", kVoiceBarWindow));
}

} // namespace
} // namespace tessaly::dictation
