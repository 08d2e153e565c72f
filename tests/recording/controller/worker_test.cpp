// The live transcription worker: long speech is cut at the quietest frame near 20 s, a worker
// that falls behind its backlog limit sheds its oldest audio with one marker line, and an idle
// microphone still moves its mark on with the clock.
#include "src/recording/controller/worker.h"

#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <numbers>
#include <thread>

namespace tessaly::testing {
namespace {

// What a worker's line queue needs besides its insert and watermarks, on the fake clock.
void keep_on(recording::LiveLineQueue &queue, FakeMono &mono) {
  queue.system_backlog = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The clock keeps a reference to mono, so mono must outlive the queue; the tests declare it
  // first for that.
  queue.clock = std::make_shared<recording::RecordingClock>([&mono] { return mono.now(); });
  queue.stats = std::make_shared<recording::SharedStats>();
  queue.save_failures = std::make_shared<std::atomic<std::uint32_t>>(0);
}

// Speech starts at 500 ms, so the 20 s mark is at 20,500 and the cut may fall up to 2 s before it.
// The second line must start where the first ends, which shows that no audio is lost or repeated
// at the cut, and it runs to the end of speech at 25,500.
TEST(TranscriptionWorker, LongSpeechIsCutNearTwentySecondsAndGoesOn) {
  RecordingFixture f;
  auto id = f.start();
  ASSERT_TRUE(id);
  f.mic_seconds(0.5, false);
  f.mic_seconds(25.0, true);
  f.mic_seconds(0.5, false);
  ASSERT_TRUE(f.stop());
  auto lines = f.segments(*id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(static_cast<double>(lines[0].start_ms), 500, 40);
  EXPECT_LE(lines[0].end_ms, 20'500);
  EXPECT_GE(lines[0].end_ms, 18'500);
  EXPECT_NEAR(static_cast<double>(lines[1].start_ms), static_cast<double>(lines[0].end_ms), 40);
  EXPECT_NEAR(static_cast<double>(lines[1].end_ms), 25'500, 40);
}

// The split comes at the end of the chosen frame, so the quiet part stays with the first piece.
// With equal frames the last one wins, and its end is the end of the samples.
TEST(TranscriptionWorker, WindowSplitPointIsTheLatestQuietestFrame) {
  std::vector<float> samples(10'000, 0.5f);
  EXPECT_EQ(recording::window_split_point(samples, 3200), 10'000u) << "equal frames: the latest";
  // Candidates start at 10000 - 3200 = 6800 and every 320 samples after it.
  for (std::size_t i = 8080; i < 8400; ++i)
    samples[i] = 0.0f;
  // The candidates are 6800, 7120, 7440, 7760, 8080 and so on; the silent frame is the one at 8080
  // and ends at 8400.
  EXPECT_EQ(recording::window_split_point(samples, 3200), 8400u);
  // 100 samples are fewer than one frame, so all of them go into the first piece.
  EXPECT_EQ(recording::window_split_point(std::vector<float>(100, 0.1f), 3200), 100u);
}

TEST(TranscriptionWorker, FallingBehindShedsTheOldestAudioWithOneMarkerLine) {
  FakeMono mono;
  auto queue = std::make_shared<recording::LiveLineQueue>();
  std::vector<std::pair<std::int64_t, std::string>> saved;
  queue->insert = [&](std::int64_t, std::string_view, std::int64_t start, std::int64_t,
                      std::string_view text, float) -> Result<std::int64_t> {
    saved.emplace_back(start, std::string(text));
    return static_cast<std::int64_t>(saved.size());
  };
  keep_on(*queue, mono);
  // No worker runs for the system stream here, so nothing would move its mark on; it is set as
  // ended from the start so that the microphone's lines need not wait for it.
  queue->watermark = {0, recording::kStreamEnded};
  auto transcriber = std::make_shared<recording::LiveTranscriber>();
  transcriber->queue = queue;
  transcriber->model = std::make_shared<LoudSpanModel>();

  // Ten seconds queued at once against a limit of two: 8.4 s are shed (down to 1.6 s left).
  auto [sender, receiver] = make_channel<recording::Block>();
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
  double phase = 0;
  for (int b = 0; b < 200; ++b) {
    recording::Block block(1200, 0);
    // Only the last ten blocks of 50 ms are loud, so speech begins at 9.5 s, inside the part that
    // is kept.
    if (b >= 190)
      for (auto &s : block) {
        s = static_cast<std::int16_t>(12000.0 * std::sin(phase));
        phase += 2.0 * std::numbers::pi * 440.0 / 24000.0;
      }
    // The worker is given this count next to its limit, so it must match the samples sent: 200
    // blocks of 1200 make 240,000, against a limit of 48,000.
    queued->fetch_add(block.size());
    sender.send(std::move(block));
  }
  // Closes the channel. The worker runs on this thread below and returns once the queue is drained
  // and closed; with a sender left open it would wait for ever.
  sender = Sender<recording::Block>{};
  LogCapture log;
  recording::transcription_worker(
      {.queue = std::move(receiver),
       .detector = std::make_unique<engine::SmoothedVad>(std::make_unique<LoudFrames>(),
                                                         engine::SmoothingCounts{2, 3, 0}),
       .queued = queued,
       .speech_heard = std::make_shared<std::atomic<bool>>(false),
       .transcriber = transcriber,
       .backlog_limit = 48'000});
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0],
            (std::pair<std::int64_t, std::string>{0, std::string(recording::kSkippedLine)}));
  // 8.4 s were shed and 1.1 s of silence follow before the tone: 9.5 s. Without the dropped time
  // the line would start near 1100.
  EXPECT_NEAR(static_cast<double>(saved[1].first), 9500, 40) << "the dropped time counts";
  int warnings = 0;
  for (const auto &line : log.messages())
    warnings += line == "notes: mic transcription is 30 min behind; dropping its oldest audio";
  EXPECT_EQ(warnings, 1);
}

TEST(TranscriptionWorker, AMicThatDeliversNothingLetsTheQueueForgetOldSystemLines) {
  FakeMono mono;
  auto queue = std::make_shared<recording::LiveLineQueue>();
  queue->insert = [](std::int64_t, std::string_view, std::int64_t, std::int64_t, std::string_view,
                     float) -> Result<std::int64_t> { return 1; };
  keep_on(*queue, mono);
  auto transcriber = std::make_shared<recording::LiveTranscriber>();
  transcriber->queue = queue;
  transcriber->model = std::make_shared<LoudSpanModel>();

  // The microphone worker waits for blocks that never come; its queue closes at the end.
  struct Running {
    Sender<recording::Block> sender;
    std::thread thread;
    // Closing the channel has to come before the join, since it is what ends the worker. Doing
    // both in the destructor also covers a failed ASSERT, which leaves the test early; a thread
    // still joinable at that point would end the program.
    ~Running() {
      sender = Sender<recording::Block>{};
      if (thread.joinable()) thread.join();
    }
  } mic;
  auto [sender, receiver] = make_channel<recording::Block>();
  // The sender is moved, not copied, so that the destructor drops the last one and the channel
  // really closes.
  mic.sender = std::move(sender);
  mic.thread = std::thread(
      recording::transcription_worker,
      recording::WorkerInputs{.queue = std::move(receiver),
                              .detector = std::make_unique<engine::SmoothedVad>(
                                  std::make_unique<LoudFrames>(), engine::SmoothingCounts{2, 3, 0}),
                              .queued = std::make_shared<std::atomic<std::uint64_t>>(0),
                              .speech_heard = std::make_shared<std::atomic<bool>>(false),
                              .transcriber = transcriber,
                              .stream = 0,
                              .idle_wait = std::chrono::milliseconds(1)});

  // Two minutes of a call in which only the other side speaks, a line every ten seconds.
  for (std::int64_t at = 0; at < 120'000; at += 10'000) {
    // The clock moves first, then the worker's mark is awaited, and only then is the line queued,
    // so each line meets a mark that is already up to date. In the first round the clock is at
    // 10,000, the mark at 5000 and the line ends at 5000.
    mono.advance(std::chrono::seconds(10));
    const std::int64_t clock = at + 10'000;
    // A real clock limits the wait, because the fake one stands still meanwhile; if the mark never
    // arrives, the ASSERT below fails instead of the test hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The worker thread moves the mark, so it is read under the queue's lock. The lambda takes
    // that lock itself and must not be called while the test holds it.
    auto mic_mark = [&] {
      std::lock_guard lock(queue->lock);
      return queue->watermark[0];
    };
    while (mic_mark() < clock - 5'000 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(mic_mark(), clock - 5'000) << "the idle microphone follows the clock";
    // Taken only after the last call of mic_mark, and held while the line is queued because the
    // worker uses the same queue.
    std::lock_guard lock(queue->lock);
    recording::queue_transcript_line(*queue, {1, at, at + 5'000, "they said something", 1.0f});
  }
  // The worker is still running, so the lock is needed here too. It is declared after mic and so
  // released before mic's destructor joins the thread.
  std::lock_guard lock(queue->lock);
  // The last mark is 115,000, so the 30 s reach back to 85,000. The line from 80,000 ends exactly
  // there and is gone; those from 90,000, 100,000 and 110,000 remain.
  ASSERT_EQ(queue->recent_system.size(), 3u) << "only the last 30 s before the mic's mark";
  EXPECT_EQ(queue->recent_system.front().start_ms, 90'000);
}

} // namespace
} // namespace tessaly::testing
