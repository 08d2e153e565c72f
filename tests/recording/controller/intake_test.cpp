// The intake keeps a stream on the recording's clock: silence where it fell more than a second
// behind, nothing while paused or muted, and a Pause pads to the moment of the pause. In a
// meeting the system audio's echo leaves the microphone before it is queued and kept.
#include "src/recording/controller/intake.h"

#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/ogg_opus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly::testing {
namespace {

struct FeedUnderTest {
  FakeMono mono;
  std::shared_ptr<recording::RecordingClock> clock =
      std::make_shared<recording::RecordingClock>([this] { return mono.now(); });
  recording::StreamFeed feed;
  Receiver<recording::Block> worker;

  FeedUnderTest() {
    auto [sender, receiver] = make_channel<recording::Block>();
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
    ASSERT_TRUE(recording::push_stream_audio(t.feed, block).accepted);
    (void)t.drained();
    t.mono.advance(c.late);
    const auto taken = recording::push_stream_audio(t.feed, block);
    EXPECT_TRUE(taken.accepted);
    EXPECT_EQ(taken.silence, c.silence) << c.late.count();
    EXPECT_EQ(t.drained(), c.queued) << c.late.count();
  }
}

// A microphone reopened mid-recording (a dead device back, a retry of one sending only
// silence) was away for a while: its first block goes where its capture instant puts it, with
// silence for the gap however short, so the stream stays as long as the recording.
TEST(StreamIntake, TheFirstBlockOfAReopenedStreamFillsTheTimeItWasAway) {
  struct Case {
    std::chrono::milliseconds away;
    bool starts_stream;
    std::uint64_t silence;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(890), true, 890 * 24},
      {std::chrono::milliseconds(3000), true, 3000 * 24},
      {std::chrono::milliseconds(890), false, 0}, // a running stream's jitter is no gap
      {std::chrono::milliseconds(0), true, 0},    // back at once: nothing to fill
  };
  for (const auto &c : cases) {
    FeedUnderTest t;
    const std::vector<std::int16_t> block(1200, 100);
    for (int k = 0; k < 4; ++k) {
      t.mono.advance(std::chrono::milliseconds(50));
      ASSERT_TRUE(recording::push_stream_audio(t.feed, block, t.mono.now()).accepted);
    }
    t.mono.advance(c.away + std::chrono::milliseconds(50));
    const auto taken = recording::push_stream_audio(t.feed, block, t.mono.now(), c.starts_stream);
    EXPECT_TRUE(taken.accepted);
    EXPECT_EQ(taken.silence, c.silence) << c.away.count() << " " << c.starts_stream;
    EXPECT_EQ(t.feed.pushed.load(), (c.starts_stream ? (250 + c.away.count()) * 24 : 5 * 1200))
        << c.away.count();
  }
}

TEST(StreamIntake, RefusesWhilePausedOrMutedAndKeepsTheLevel) {
  FeedUnderTest t;
  const std::vector<std::int16_t> zeros(1200, 0);
  t.mono.advance(std::chrono::milliseconds(50));
  auto taken = recording::push_stream_audio(t.feed, zeros);
  EXPECT_TRUE(taken.accepted);
  EXPECT_FALSE(t.feed.non_silence.load());
  EXPECT_EQ(recording::take_stream_level(t.feed.level), 0.0f);

  t.feed.muted = true;
  EXPECT_FALSE(recording::push_stream_audio(t.feed, zeros).accepted);
  t.feed.muted = false;
  {
    std::lock_guard lock(t.clock->lock);
    recording::pause_clock_locked(*t.clock);
  }
  EXPECT_FALSE(recording::push_stream_audio(t.feed, zeros).accepted);
  EXPECT_EQ(t.drained().size(), 1u);
}

TEST(StreamIntake, APausePadsTheStreamToThePauseAndTheFileGetsTheSilenceNext) {
  RecordingFixture f;
  ASSERT_TRUE(f.start());
  auto &system = f.controller->recording()->system();
  f.mono.advance(std::chrono::seconds(10));
  f.controller->handle(recording::notes_msg::Pause{});
  EXPECT_EQ(system.pushed.load(), 240'000u);
  EXPECT_EQ(system.pending_silence.load(), 240'000u);
  f.controller->handle(recording::notes_msg::Resume{});
  const std::vector<std::int16_t> block(1200, 50);
  const auto taken = recording::push_stream_audio(system, block);
  EXPECT_EQ(taken.silence, 240'000u);
  ASSERT_TRUE(f.stop());
}

double energy(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (const auto s : samples)
    sum += static_cast<double>(s) * s;
  return sum;
}

TEST(StreamIntake, AMeetingsMicrophoneLosesTheSystemAudiosEchoBeforeItIsKept) {
  RecordingFixture f;
  f.services.audio->keep = true;
  f.make_controller();
  auto id = f.start();
  ASSERT_TRUE(id);
  const auto &recording = *f.controller->recording();
  ASSERT_NE(recording.mic().echo, nullptr);
  EXPECT_EQ(recording.mic().echo, recording.system().echo);
  EXPECT_EQ(recording.mic().echo_role, recording::EchoRole::Capture);
  EXPECT_EQ(recording.system().echo_role, recording::EchoRole::Render);

  // The other side talks; the microphone hears it 40 ms later at half its level. Each 50 ms
  // the loopback block arrives first, then the microphone's.
  const auto spoken = speak("Thanks for joining. Today we look at the budget for the next "
                            "quarter and at the plans for the launch, one by one.",
                            24'000)
                          .samples;
  std::vector<std::int16_t> far;
  for (int i = 0; i < 2; ++i)
    far.insert(far.end(), spoken.begin(), spoken.end());
  far.resize(far.size() / 1200 * 1200);
  std::vector<std::int16_t> mic(far.size(), 0);
  for (std::size_t k = 960; k < far.size(); ++k)
    mic[k] = static_cast<std::int16_t>(far[k - 960] / 2);
  for (std::size_t at = 0; at < far.size(); at += 1200) {
    f.mono.advance(std::chrono::milliseconds(50));
    const auto system_block = std::span(far).subspan(at, 1200);
    ASSERT_TRUE(recording::push_stream_audio(recording.system(), system_block).accepted);
    const auto mic_block = std::span(mic).subspan(at, 1200);
    f.controller->handle(
        recording::notes_msg::MicAudio{{mic_block.begin(), mic_block.end()}, f.mono.now()});
  }
  ASSERT_TRUE(f.stop());

  // The system audio went to the canceller only, so the file holds the microphone alone: the
  // cleaned one, a frame (240 samples) late.
  OggOpusRead read;
  auto invalid = read_ogg_opus(f.dir / "audio" / (std::to_string(*id) + ".opus"), read);
  ASSERT_FALSE(invalid) << *invalid;
  ASSERT_GE(read.pcm.size(), mic.size());
  const std::size_t to = mic.size() - 12'000;
  const std::size_t from = to - 72'000; // the last 3 s of the other side's talk
  const double heard = energy(std::span(mic).subspan(from, to - from));
  const double kept = energy(std::span(read.pcm).subspan(from + 240, to - from));
  EXPECT_GE(10.0 * std::log10(heard / std::max(kept, 1.0)), 10.0);
}

TEST(StreamIntake, AQuickNoteHasNoEchoCanceller) {
  RecordingFixture f;
  auto [reply, answer] = make_channel<Result<recording::QuickNoteOutcome>>();
  f.controller->handle(recording::notes_msg::ToggleQuickNote{std::move(reply), false, false});
  ASSERT_EQ((*answer.try_recv())->kind, recording::QuickNoteOutcome::Kind::Started);
  const auto &recording = *f.controller->recording();
  EXPECT_EQ(recording.mic().echo, nullptr);
  EXPECT_EQ(recording.mic().echo_role, recording::EchoRole::None);
  EXPECT_EQ(recording.system().echo_role, recording::EchoRole::None);
  f.controller->handle(recording::notes_msg::EscPressed{});
  f.controller->join_finishers();
}

} // namespace
} // namespace tessaly::testing
