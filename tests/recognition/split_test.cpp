// The split retry against a scripted speech model that records the buffers it was given.
#include "src/recognition/split.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace tessaly::recognition {
namespace {

using engine::TranscribeError;
using Reply = tl::expected<std::vector<SpeechSegment>, TranscribeError>;

// Drives split_long_audio with a model whose answers are scripted, and checks when it retries,
// where it cuts and how it maps times back. The calls come in a fixed order: the whole buffer,
// then the first half and the second half if the first answer was blank. Tests therefore queue
// replies in that order and afterwards read the recorded buffers to see what each call received.
// The cut itself comes from split_point, which is also tested alone.
class ScriptedModel final : public SpeechModel {
public:
  explicit ScriptedModel(engine::Engine engine) : engine_(engine) {}
  engine::Engine engine() const override { return engine_; }
  std::span<const std::string_view> languages() const override { return {}; }
  Reply transcribe(std::span<const float> samples, const TranscribeOptions &) override {
    // The samples are copied because the span may view a padded buffer that is gone once
    // split_long_audio returns.
    buffers.emplace_back(samples.begin(), samples.end());
    // A script that has run out answers with a successful empty list, so a test need queue only
    // the replies it cares about.
    if (replies.empty()) return std::vector<SpeechSegment>{};
    // The reply is copied out before pop_front destroys the one in the queue.
    auto reply = replies.front();
    replies.pop_front();
    return reply;
  }

  std::deque<Reply> replies;
  std::vector<std::vector<float>> buffers;

private:
  engine::Engine engine_;
};

SpeechSegment seg(std::string text, float start = 0, float end = 0) {
  return {.text = std::move(text), .no_speech_prob = std::nullopt, .start = start, .end = end};
}

// A retry needs both Parakeet and a blank result. Whitespace, empty text and an empty list are
// blank, but a lone "." is text. Whisper results are accepted as they are, even when blank.
TEST(SplitLongAudio, RetriesOnlyBlankTransducerResults) {
  struct Case {
    engine::Engine engine;
    std::vector<SpeechSegment> first;
    bool split;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {engine::Engine::WhisperSmall, {}, false, 1},
      {engine::Engine::WhisperTurbo, {seg(" ")}, false, 1},
      {engine::Engine::Parakeet, {seg(".")}, false, 1},
      {engine::Engine::Parakeet, {seg(" \t"), seg("")}, true, 3},
      {engine::Engine::Parakeet, {}, true, 3},
  };
  for (const auto &c : cases) {
    ScriptedModel model(c.engine);
    model.replies.push_back(c.first);
    // The buffer lasts under 0.2 s, so a retry does not depend on a minimum length.
    const auto result = split_long_audio(model, std::vector<float>(3000), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->split, c.split);
    EXPECT_EQ(model.buffers.size(), c.calls);
    // Without a split the first answer passes through whole, including the single " " segment from
    // Whisper.
    if (!c.split) {
      EXPECT_EQ(result->segments.size(), c.first.size());
    }
  }
}

TEST(SplitLongAudio, CutPointIsTheLaterQuietestFrameNearTwoThirds) {
  // In even silence the frames tie and the later one wins, which puts the cut at 1960, just under
  // two thirds of 3000. With 600 samples it falls on two thirds exactly.
  EXPECT_EQ(split_point(std::vector<float>(3000, 0.0f)), 1960u);
  EXPECT_EQ(split_point(std::vector<float>(600, 0.0f)), 400u);
  EXPECT_EQ(split_point({}), 0u);
  std::vector<float> loud(3000, 0.5f);
  // The quiet stretch covers samples 1320 to 1639, and the cut lands at its end, 1640, so the
  // pause stays with the first half.
  std::fill(loud.begin() + 1320, loud.begin() + 1640, -0.01f); // the quiet frame
  EXPECT_EQ(split_point(loud), 1640u);
}

TEST(SplitLongAudio, HalvesArePaddedAndTheirTimesMappedOntoTheBuffer) {
  ScriptedModel model(engine::Engine::Parakeet);
  std::vector<float> samples(3000, 0.25f);
  model.replies.push_back(std::vector<SpeechSegment>{seg(" ")});
  // The first half starts after 0.5 s of padding, which is subtracted from both times: 0.6 becomes
  // 0.1 and 0.55 becomes 0.05. The end stays before the start, so the mapping does not reorder
  // them.
  model.replies.push_back(std::vector<SpeechSegment>{seg("one", 0.6f, 0.55f)});
  model.replies.push_back(std::vector<SpeechSegment>{seg("two", 0.2f, 9.0f)});
  const auto result = split_long_audio(model, samples, {});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(model.buffers.size(), 3u);
  const std::size_t cut = 1960;
  // The padding is 8000 zero samples on either side, so the first half is 17960 samples long and
  // its audio begins at index 8000.
  ASSERT_EQ(model.buffers[1].size(), 16000 + cut);
  EXPECT_EQ(model.buffers[1][7999], 0.0f);
  EXPECT_EQ(model.buffers[1][8000], 0.25f);
  EXPECT_EQ(model.buffers[2].size(), 16000 + 3000 - cut);

  ASSERT_EQ(result->segments.size(), 2u);
  EXPECT_EQ(result->segments[0].text, "one");
  EXPECT_FLOAT_EQ(result->segments[0].start, 0.1f);
  EXPECT_FLOAT_EQ(result->segments[0].end, 0.05f);
  EXPECT_EQ(result->segments[1].text, "two");
  // 0.2 - 0.5 is negative and is raised to 0, the start of the half, which lies at 1960 / 16000 =
  // 0.1225 s in the buffer.
  EXPECT_FLOAT_EQ(result->segments[1].start, cut / 16000.0f); // inside the padding
  EXPECT_FLOAT_EQ(result->segments[1].end, 3000 / 16000.0f);  // beyond the half's end
}

TEST(SplitLongAudio, OnlyTheFirstCallsErrorReachesTheCaller) {
  ScriptedModel failing(engine::Engine::Parakeet);
  failing.replies.push_back(tl::unexpected(TranscribeError::inference("whole")));
  const auto first = split_long_audio(failing, std::vector<float>(3000), {});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().detail, "whole");
  // A failed first call ends the work at once, with no attempt on the halves.
  EXPECT_EQ(failing.buffers.size(), 1u);

  ScriptedModel halves(engine::Engine::Parakeet);
  halves.replies.push_back(std::vector<SpeechSegment>{});
  halves.replies.push_back(tl::unexpected(TranscribeError::inference("a")));
  halves.replies.push_back(tl::unexpected(TranscribeError::inference("b")));
  const auto both_failed = split_long_audio(halves, std::vector<float>(3000), {});
  // Once the retry has begun, a failing half just contributes no segments, so two failures still
  // give a successful, empty result marked as split.
  ASSERT_TRUE(both_failed.has_value());
  EXPECT_TRUE(both_failed->split);
  EXPECT_TRUE(both_failed->segments.empty());
}

// With no samples the cut is 0 and both halves consist of padding alone, 8000 + 8000 zeros.
TEST(SplitLongAudio, EmptyBufferStillTranscribesTwoPaddedHalves) {
  ScriptedModel model(engine::Engine::Parakeet);
  const auto result = split_long_audio(model, {}, {});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(model.buffers.size(), 3u);
  EXPECT_EQ(model.buffers[1].size(), 16000u);
  EXPECT_EQ(model.buffers[2].size(), 16000u);
}

} // namespace
} // namespace tessaly::recognition
