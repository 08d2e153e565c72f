// The intake keeps a stream on the recording's clock: silence where it fell more than a second
// behind, nothing while paused or muted, and a Pause pads to the moment of the pause.
#include "src/recording/controller/intake.h"

#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

struct FeedUnderTest {
  FakeMono mono;
  std::shared_ptr<notes::RecordingClock> clock =
      std::make_shared<notes::RecordingClock>([this] { return mono.now(); });
  notes::StreamFeed feed;
  Receiver<notes::Block> worker;

  FeedUnderTest() {
    auto [sender, receiver] = make_channel<notes::Block>();
    feed.queue = sender;
    feed.clock = clock;
    worker = std::move(receiver);
  }
  std::vector<std::size_t> drained() {
    std::vector<std::size_t> sizes;
    while (auto block = worker.try_recv())
      sizes.push_back(block->size());
    return sizes;
  }
};

TEST(StreamIntake, FillsGapsOfMoreThanASecondOnly) {
  struct Case {
    std::chrono::milliseconds late;
    std::uint64_t silence;
    std::vector<std::size_t> queued;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(900), 0, {1200}},
      {std::chrono::milliseconds(3000), 72'000 - 1200, {24'000, 24'000, 22'800, 1200}},
  };
  for (const auto &c : cases) {
    FeedUnderTest t;
    const std::vector<std::int16_t> block(1200, 100);
    t.mono.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(notes::push_stream_audio(t.feed, block).accepted);
    (void)t.drained();
    t.mono.advance(c.late);
    const auto taken = notes::push_stream_audio(t.feed, block);
    EXPECT_TRUE(taken.accepted);
    EXPECT_EQ(taken.silence, c.silence) << c.late.count();
    EXPECT_EQ(t.drained(), c.queued) << c.late.count();
  }
}

TEST(StreamIntake, RefusesWhilePausedOrMutedAndKeepsTheLevel) {
  FeedUnderTest t;
  const std::vector<std::int16_t> zeros(1200, 0);
  t.mono.advance(std::chrono::milliseconds(50));
  auto taken = notes::push_stream_audio(t.feed, zeros);
  EXPECT_TRUE(taken.accepted);
  EXPECT_FALSE(t.feed.non_silence.load());
  EXPECT_EQ(notes::take_stream_level(t.feed.level), 0.0f);

  t.feed.muted = true;
  EXPECT_FALSE(notes::push_stream_audio(t.feed, zeros).accepted);
  t.feed.muted = false;
  {
    std::lock_guard lock(t.clock->lock);
    notes::pause_clock_locked(*t.clock);
  }
  EXPECT_FALSE(notes::push_stream_audio(t.feed, zeros).accepted);
  EXPECT_EQ(t.drained().size(), 1u);
}

TEST(StreamIntake, APausePadsTheStreamToThePauseAndTheFileGetsTheSilenceNext) {
  RecordingFixture f;
  ASSERT_TRUE(f.start());
  auto &system = f.controller->recording()->system();
  f.mono.advance(std::chrono::seconds(10));
  f.controller->handle(notes::notes_msg::Pause{});
  EXPECT_EQ(system.pushed.load(), 240'000u);
  EXPECT_EQ(system.pending_silence.load(), 240'000u);
  f.controller->handle(notes::notes_msg::Resume{});
  const std::vector<std::int16_t> block(1200, 50);
  const auto taken = notes::push_stream_audio(system, block);
  EXPECT_EQ(taken.silence, 240'000u);
  ASSERT_TRUE(f.stop());
}

} // namespace
} // namespace tessaly::testing
