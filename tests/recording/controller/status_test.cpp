// The recording status: what "notes_status" says of a silent microphone, the length limit and
// a pause, and how often it goes out.
#include "src/recording/controller/status.h"

#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

namespace msg = recording::notes_msg;
using ::testing::ElementsAre;

Json last_status(RecordingFixture &f) {
  auto status = f.events_named("notes_status");
  return status.empty() ? Json() : status.back().payload;
}

TEST(RecordingStatus, AMicSendingOnlyZerosTurnsSilentThenStillAfterAReopen) {
  RecordingFixture f;
  LogCapture log;
  ASSERT_TRUE(f.start());
  f.mic_seconds(9.9, false);
  f.controller->tick();
  EXPECT_TRUE(last_status(f)["mic_dead"].is_null());
  f.mic_seconds(0.1, false);
  f.controller->tick();
  EXPECT_EQ(last_status(f)["mic_dead"], "silent");
  f.controller->handle(msg::MicReopened{});
  f.mic_seconds(5.0, false);
  f.controller->tick();
  EXPECT_EQ(last_status(f)["mic_dead"], "silent");
  f.mic_seconds(5.0, false);
  f.controller->tick();
  EXPECT_EQ(last_status(f)["mic_dead"], "still");
  f.mic_seconds(0.5, true);
  f.controller->tick();
  EXPECT_TRUE(last_status(f)["mic_dead"].is_null());
  int warnings = 0;
  for (const auto &line : log.messages())
    warnings += line == "notes: mic sending only silence";
  EXPECT_EQ(warnings, 1);
  ASSERT_TRUE(f.stop());
}

TEST(RecordingStatus, TheLimitIsWarnedInStartedMinutesAndThenCountedDown) {
  RecordingFixture f;
  f.services.max_recording_minutes = [] { return std::optional<Json>(60); };
  f.make_controller();
  ASSERT_TRUE(f.start());
  struct Step {
    std::chrono::milliseconds at;
    Json limit_warning;
    Json countdown;
  };
  const Step steps[] = {
      {std::chrono::minutes(54), nullptr, nullptr},
      {std::chrono::minutes(55), 5, nullptr},
      {std::chrono::minutes(59) + std::chrono::milliseconds(1), 1, nullptr},
      {std::chrono::minutes(60), 0, 15},
  };
  auto elapsed = std::chrono::milliseconds(0);
  for (const auto &step : steps) {
    f.mono.advance(step.at - elapsed);
    elapsed = step.at;
    f.controller->recording()->mic().speech_heard->store(true); // not a quiet recording
    f.controller->tick();
    const auto status = last_status(f);
    EXPECT_EQ(status["limit_warning"], step.limit_warning) << step.at.count();
    EXPECT_EQ(status["countdown"], step.countdown) << step.at.count();
  }
  ASSERT_TRUE(f.stop());
}

TEST(RecordingStatus, APauseFreezesTheTimeAndTheLevelsReadZero) {
  RecordingFixture f;
  ASSERT_TRUE(f.start());
  f.mic_seconds(2.0, true);
  f.controller->tick();
  EXPECT_GT(last_status(f)["mic"].get<double>(), 0.1);
  f.controller->handle(msg::Pause{});
  f.mono.advance(std::chrono::seconds(30));
  f.controller->tick();
  const auto paused = last_status(f);
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(paused["ms"], 2000);
  EXPECT_EQ(paused["mic"], 0.0);
  EXPECT_TRUE(paused["mic_dead"].is_null());
  const auto sent = f.events_named("notes_status").size();
  f.controller->tick();
  EXPECT_EQ(f.events_named("notes_status").size(), sent) << "nothing changed";
  ASSERT_TRUE(f.stop());
}

// While the main window is out of sight the bar indicates the meeting: for 5 s after the window
// went, while something needs the user (here the muted microphone) and 5 s after that; it is
// shown again when something else put it away, left alone while dictation holds it, and hidden
// at the stop.
TEST(RecordingStatus, TheVoiceBarIndicatesAMeetingWhileTheMainWindowIsOutOfSight) {
  RecordingFixture f;
  std::vector<std::string> bar;
  bool hidden = false, held = false;
  std::string on_screen = "recording";
  f.services.set_voice_bar_state = [&](std::string_view state) { bar.emplace_back(state); };
  f.services.main_window_hidden = [&] { return hidden; };
  f.services.bar_held_by_dictation = [&] { return held; };
  f.services.voice_bar_shown = [&] { return on_screen; };
  f.make_controller();
  ASSERT_TRUE(f.start());
  f.mic_block(true);
  f.controller->tick();
  EXPECT_TRUE(bar.empty());

  hidden = true;
  f.controller->tick();
  // No more audio: a block after a gap would be padded and the recording would be catching up.
  f.mono.advance(std::chrono::milliseconds(4'900));
  f.controller->tick();
  EXPECT_THAT(bar, ElementsAre("recording"));
  f.mono.advance(std::chrono::milliseconds(100));
  f.controller->tick();
  EXPECT_THAT(bar, ElementsAre("recording", "hidden"));

  f.controller->handle(msg::ToggleMicMute{});
  f.controller->tick();
  on_screen = "idle";
  f.controller->tick();
  on_screen = "recording";
  f.controller->handle(msg::ToggleMicMute{});
  f.controller->tick();
  ASSERT_THAT(bar, ElementsAre("recording", "hidden", "recording", "recording"));
  f.mono.advance(std::chrono::milliseconds(5'100));
  f.controller->tick();
  EXPECT_EQ(bar.back(), "hidden");

  held = true;
  f.controller->handle(msg::ToggleMicMute{});
  f.controller->tick();
  EXPECT_EQ(bar.size(), 5u);
  held = false;
  f.controller->tick();
  ASSERT_TRUE(f.stop());
  EXPECT_THAT(bar, ElementsAre("recording", "hidden", "recording", "recording", "hidden",
                               "recording", "hidden"));
}

} // namespace
} // namespace tessaly::testing
