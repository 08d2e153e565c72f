// The transcription step of one window: silent windows are skipped, segment times land on the
// recording's clock, and a cut window's last line loses its end mark and is carried into the
// next window so repeated words are not stored twice.
#include "src/recording/controller/transcribe.h"

#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

#include <deque>

namespace tessaly::testing {
namespace {

// Hands out the scripted replies in order whatever audio it is given. Once they run out it returns
// an inference error, which is how a test gets a failed recognition.
class ScriptedModel final : public recognition::SpeechModel {
public:
  engine::Engine engine() const override { return engine::Engine::Parakeet; }
  std::span<const std::string_view> languages() const override { return {}; }
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float>, const recognition::TranscribeOptions &) override {
    // Counted before the reply is looked up, so a failing call counts too and zero means the model
    // was not asked at all.
    ++calls;
    if (replies.empty()) return tl::unexpected(engine::TranscribeError::inference("no reply"));
    auto reply = replies.front();
    replies.pop_front();
    return reply;
  }
  std::deque<std::vector<recognition::SpeechSegment>> replies;
  int calls = 0;
};

// Runs transcribe_window directly, without a worker or a thread. The insert collects lines in
// saved instead of a database, and memory lives across calls to window, so a test can follow what
// one window hands to the next.
struct StepUnderTest {
  FakeMono mono;
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  recording::LiveTranscriber transcriber;
  std::vector<recording::LiveLine> saved;
  recording::GuardMemory memory;

  StepUnderTest() {
    auto queue = std::make_shared<recording::LiveLineQueue>();
    // This callback and the clock below hold the address of this object, so it must not be copied
    // or moved after construction.
    queue->insert = [this](std::int64_t, std::string_view, std::int64_t start, std::int64_t end,
                           std::string_view text, float confidence) -> Result<std::int64_t> {
      // The stream is written as 1 because window passes only that one; the new size serves as the
      // row id, starting at 1.
      saved.push_back({1, start, end, std::string(text), confidence});
      return static_cast<std::int64_t>(saved.size());
    };
    queue->system_backlog = std::make_shared<std::atomic<std::uint64_t>>(0);
    queue->clock = std::make_shared<recording::RecordingClock>([this] { return mono.now(); });
    queue->stats = std::make_shared<recording::SharedStats>();
    queue->save_failures = std::make_shared<std::atomic<std::uint32_t>>(0);
    transcriber.queue = queue;
    transcriber.model = model;
  }
  // Each window is 16,000 equal samples, one second at 16 kHz. The value sets the loudness: 0.3
  // reaches the model, 0 is silence.
  void window(std::uint64_t start_ms, bool cut, std::uint64_t skipped = 0, float value = 0.3f) {
    recording::transcribe_window(transcriber, 1, {std::vector<float>(16'000, value), start_ms, cut},
                                 skipped, memory);
  }
};

TEST(TranscriptionStep, ASilentWindowIsNeitherRecognisedNorCounted) {
  StepUnderTest t;
  // The seeded tail shows that silence also ends a carry: words from before a silent window are
  // not matched against those after it.
  t.memory.tail = "carried";
  t.window(0, false, 0, 0.0f);
  EXPECT_EQ(t.model->calls, 0);
  EXPECT_FALSE(t.memory.tail);
  EXPECT_EQ(t.transcriber.queue->stats->streams[1].audio_ms, 0u);
}

// The skipped count is in samples of the 24 kHz stream, while the window itself is at 16 kHz:
// 48,000 skipped samples are 2000 ms. With the window's start at 5000 the segment times count from
// 7000, so 1.2345 s lands at 8234 and 2.0 s at 9000.
TEST(TranscriptionStep, SegmentTimesIncludeTheWindowStartAndTheSkippedAudio) {
  StepUnderTest t;
  t.model->replies.push_back(
      {{.text = " hello there ", .no_speech_prob = 0.25f, .start = 1.2345f, .end = 2.0f}});
  t.window(5000, false, 48'000);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].start_ms, 8234);
  EXPECT_EQ(t.saved[0].end_ms, 9000);
  EXPECT_EQ(t.saved[0].text, "hello there");
  // The confidence is one minus the model's no-speech probability: 1 - 0.25.
  EXPECT_NEAR(t.saved[0].confidence, 0.75f, 1e-6);
  // Only the window's own second is counted, neither the 2 s skipped nor the segment's length.
  EXPECT_EQ(t.transcriber.queue->stats->streams[1].audio_ms, 1000u);
}

// The first window is cut in the middle of speech, so its full stop is dropped. The second reply
// opens with "on friday", which is also how the carried tail ends, so only "morning" is stored.
TEST(TranscriptionStep, ACutWindowsLastLineIsTrimmedAndCarriedIntoTheNext) {
  StepUnderTest t;
  t.model->replies.push_back(
      {{.text = "we should ship it on friday.", .no_speech_prob = {}, .start = 0, .end = 1}});
  t.model->replies.push_back(
      {{.text = "on friday morning", .no_speech_prob = {}, .start = 0, .end = 1}});
  t.window(0, true);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].text, "we should ship it on friday");
  EXPECT_EQ(t.memory.tail, "we should ship it on friday");
  t.window(1000, false);
  ASSERT_EQ(t.saved.size(), 2u);
  EXPECT_EQ(t.saved[1].text, "morning");
  // The second window was not cut, so nothing is left to carry.
  EXPECT_FALSE(t.memory.tail);
}

// The personal dictionary rewrites a line before it is stored, and the carried tail of a cut
// window is the rewritten line, so the next window's overlap is found against it.
TEST(TranscriptionStep, TheDictionaryRewritesLinesAsTheyAreStored) {
  StepUnderTest t;
  // The entry with an arrow replaces one phrase with another; the plain one puts its own spelling
  // in place of "kuber netes", heard as two words.
  t.transcriber.options.vocabulary = {"tessa lee -> Tessaly", "Kubernetes"};
  t.model->replies.push_back(
      {{.text = "ask tessa lee about kuber netes", .no_speech_prob = {}, .start = 0, .end = 1}});
  t.window(0, true);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].text, "ask Tessaly about Kubernetes");
  EXPECT_EQ(t.memory.tail, "ask Tessaly about Kubernetes");
}

TEST(TranscriptionStep, ALineTheGuardRefusesIsCountedNotStored) {
  StepUnderTest t;
  t.model->replies.push_back(
      {{.text = "hello there", .no_speech_prob = 0.7f, .start = 0, .end = 1}});
  t.window(0, false);
  EXPECT_TRUE(t.saved.empty());
  EXPECT_EQ(t.transcriber.queue->stats->streams[1].guard_dropped, 1u);
}

// Unlike a silent window, a failed one leaves the tail for the next window. Its second still
// counts as audio, and a missing reply is not counted as a line the guard dropped.
TEST(TranscriptionStep, AFailedRecognitionKeepsTheCarryAndCountsTheAudio) {
  StepUnderTest t;
  t.memory.tail = "carried words";
  t.window(0, false); // no scripted reply: the model fails
  EXPECT_EQ(t.memory.tail, "carried words");
  EXPECT_TRUE(t.saved.empty());
  EXPECT_EQ(t.transcriber.queue->stats->streams[1].audio_ms, 1000u);
  EXPECT_EQ(t.transcriber.queue->stats->streams[1].guard_dropped, 0u);
}

} // namespace
} // namespace tessaly::testing
