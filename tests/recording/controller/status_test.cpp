// The recording status: what "notes_status" says of a silent microphone, the length limit and
// a pause, and how often it goes out.
#include "src/recording/controller/status.h"

#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

namespace msg = notes::notes_msg;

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

} // namespace
} // namespace tessaly::testing
