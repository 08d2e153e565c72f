// The live line queue: when a held microphone line is released, and which released lines the
// echo and level tests drop.
#include "src/recording/controller/line_queue.h"

#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly::testing {
namespace {

// Feeds lines to a LiveLineQueue and checks which of them reach its insert callback, which here
// fills a vector in place of a database. Stream 0 is the microphone and stream 1 the system audio.
// A test sets loudness by hand with level(), queues lines, then lets held microphone lines go by
// reporting the system stream's position or by moving the fake clock. Levels have to be in place
// before a line is released, because that is when it is tested against them.
struct QueueUnderTest {
  FakeMono mono;
  recording::LiveLineQueue queue;
  std::vector<recording::LiveLine> saved;

  explicit QueueUnderTest(bool memo = false) {
    queue.insert = [this](std::int64_t, std::string_view stream, std::int64_t start,
                          std::int64_t end, std::string_view text,
                          float confidence) -> Result<std::int64_t> {
      saved.push_back({static_cast<std::uint8_t>(stream == "system"), start, end, std::string(text),
                       confidence});
      // Ids count up from 1, as the size is taken after the push.
      return static_cast<std::int64_t>(saved.size());
    };
    queue.system_backlog = std::make_shared<std::atomic<std::uint64_t>>(0);
    queue.clock = std::make_shared<recording::RecordingClock>([this] { return mono.now(); });
    queue.stats = std::make_shared<recording::SharedStats>();
    queue.save_failures = std::make_shared<std::atomic<std::uint32_t>>(0);
    // A memo starts with its system stream marked as ended, so its microphone lines have nothing
    // to wait for.
    queue.watermark = {0, memo ? recording::kStreamEnded : 0};
    queue.silence_test = memo;
  }
  void mic(std::int64_t start, std::int64_t end, std::string text = "my own words here") {
    queue_transcript_line(queue, {0, start, end, std::move(text), 1.0f});
  }
  void level(std::uint8_t stream, std::int64_t start, std::int64_t end, float db) {
    // Levels are stored as power, not decibels: -20 dB becomes 0.01.
    queue.levels[stream].push_back({start, end, std::pow(10.0f, db / 10.0f)});
  }
};

TEST(LiveLineQueue, AMicLineWaitsUntilTheSystemStreamIsTwoSecondsPastItsEnd) {
  QueueUnderTest t;
  t.mic(8000, 10000);
  // The line ends at 10,000 ms, so 12,000 releases it and 11,999 is one short.
  recording::release_mic_lines(t.queue, 1, 11'999);
  EXPECT_TRUE(t.saved.empty());
  recording::release_mic_lines(t.queue, 1, 12'000);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].end_ms, 10000);
}

TEST(LiveLineQueue, TheClockReleasesOnlyWhileTheSystemStreamKeepsUp) {
  struct Case {
    std::uint64_t backlog;
    bool window_open;
    std::size_t saved;
  };
  for (const Case c : {Case{0, false, 1}, Case{12'001, false, 0}, Case{0, true, 0}}) {
    QueueUnderTest t;
    t.mono.advance(std::chrono::seconds(20));
    t.queue.system_backlog->store(c.backlog);
    t.queue.system_window_open = c.window_open;
    t.queue.system_window_start_ms = 9000;
    // Position 8000 is short of the 10,000 this line needs, so only the clock, at 20 s, can
    // release it. A backlog of 12,001 or an open system window holds it back.
    recording::release_mic_lines(t.queue, 1, 8000);
    t.mic(6000, 8000);
    EXPECT_EQ(t.saved.size(), c.saved) << c.backlog << " " << c.window_open;
  }
}

TEST(LiveLineQueue, EchoAndBleedAreDroppedAndOnlyBleedIsCounted) {
  struct Case {
    std::string text;
    float system_db;
    bool saved;
    std::uint32_t level_dropped;
  };
  // At -43 dB the microphone is 13 dB under a system at -30 and is dropped; 7 dB under one at -36,
  // it is saved.
  const Case cases[] = {
      {"we ship the release on friday", -30.0f, false, 0}, // the loudspeakers' words
      {"my own words here", -30.0f, false, 1},             // -43 dB under a loud system
      {"my own words here", -36.0f, true, 0},
  };
  for (const auto &c : cases) {
    QueueUnderTest t;
    t.queue.system_heard = true;
    t.level(0, 1000, 3000, -43.0f);
    t.level(1, 1000, 3000, c.system_db);
    queue_transcript_line(t.queue, {1, 1000, 3000, "we ship the release on friday", 1.0f});
    t.mic(1000, 3000, c.text);
    recording::release_mic_lines(t.queue, 1, recording::kStreamEnded);
    // The system line itself is saved in each case, hence 2 or 1.
    EXPECT_EQ(t.saved.size(), c.saved ? 2u : 1u) << c.text << " " << c.system_db;
    EXPECT_EQ(t.queue.stats->streams[0].level_dropped, c.level_dropped) << c.text;
  }
}

TEST(LiveLineQueue, AQuickNoteReleasesAtOnceAndDropsSilence) {
  QueueUnderTest t(true);
  t.level(0, 0, 2000, -60.0f);
  t.level(0, 2000, 4000, -20.0f);
  t.mic(0, 2000);
  t.mic(2000, 4000);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].start_ms, 2000);
  EXPECT_EQ(t.queue.stats->streams[0].level_dropped, 1u);
}

// The start becomes 1000 + 95,000 = 96,000. The lag is the clock's 6000 minus the line's own end,
// 3000, with no offset added.
TEST(LiveLineQueue, SavedLinesCarryTheRunOffsetButTheLagDoesNot) {
  QueueUnderTest t;
  t.queue.offset_ms = 95'000;
  t.mono.advance(std::chrono::milliseconds(6000));
  queue_transcript_line(t.queue, {1, 1000, 3000, "hello there", 1.0f});
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].start_ms, 96'000);
  EXPECT_EQ(t.queue.stats->streams[1].lag_sum_ms, 3000u);
}

} // namespace
} // namespace tessaly::testing
