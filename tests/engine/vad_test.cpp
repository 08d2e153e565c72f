// The smoothing state machine against a scripted inner detector, and the real Silero VAD v4
// model on spoken English padded with silence.
#include "src/engine/vad.h"

#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

namespace tessaly::engine {
namespace {

// Answers each pushed frame with the next scripted result (no speech once the script ends) and
// counts what it saw.
struct Script {
  std::deque<tl::expected<bool, TranscribeError>> results;
  std::size_t frames_pushed = 0;
  std::size_t resets = 0;
};

class ScriptedDetector final : public SpeechDetector {
public:
  ScriptedDetector(Script &script, std::size_t frame) : script_(script), frame_(frame) {}
  std::size_t frame_size() const override { return frame_; }
  tl::expected<bool, TranscribeError> push_frame(std::span<const float>) override {
    ++script_.frames_pushed;
    if (script_.results.empty()) return false;
    auto next = script_.results.front();
    script_.results.pop_front();
    return next;
  }
  std::vector<float> take_preroll() override { return {}; }
  void reset() override { ++script_.resets; }

private:
  Script &script_;
  std::size_t frame_;
};

constexpr std::size_t kFrame = 480;

SmoothedVad smoothed(Script &script) {
  return SmoothedVad{std::make_unique<ScriptedDetector>(script, kFrame),
                     {.onset_frames = 2, .hangover_frames = 15, .preroll_frames = 15}};
}

// Frame number i holds the value i in every sample, so a pre-roll shows which frames it kept.
std::vector<float> frame(int i) {
  return std::vector<float>(kFrame, static_cast<float>(i));
}

std::vector<bool> push_all(SmoothedVad &vad, int first, const std::vector<bool> &inner,
                           Script &script) {
  for (bool s : inner)
    script.results.emplace_back(s);
  std::vector<bool> out;
  for (std::size_t i = 0; i < inner.size(); ++i)
    out.push_back(*vad.push_frame(frame(first + static_cast<int>(i))));
  return out;
}

std::vector<float> frames_joined(std::initializer_list<int> numbers) {
  std::vector<float> out;
  for (int n : numbers) {
    auto f = frame(n);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(SmoothedVad, OnsetNeedsTwoSpeechFramesAndPrerollHoldsTheFramesBefore) {
  Script script;
  auto vad = smoothed(script);
  EXPECT_EQ(vad.take_preroll(), std::vector<float>{}); // before any onset
  EXPECT_EQ(push_all(vad, 0, {true, false, true, true}, script),
            (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(vad.take_preroll(), frames_joined({0, 1, 2}));
  EXPECT_EQ(vad.take_preroll(), std::vector<float>{}); // only once per onset
}

TEST(SmoothedVad, PrerollRightAfterTheFirstTwoFramesHoldsOne) {
  Script script;
  auto vad = smoothed(script);
  EXPECT_EQ(push_all(vad, 0, {true, true}, script), (std::vector<bool>{false, true}));
  EXPECT_EQ(vad.take_preroll(), frames_joined({0}));
}

TEST(SmoothedVad, PrerollKeepsOnlyTheLastFifteenFrames) {
  Script script;
  auto vad = smoothed(script);
  std::vector<bool> inner(20, false);
  inner.push_back(true);
  inner.push_back(true);
  push_all(vad, 0, inner, script);
  const auto preroll = vad.take_preroll();
  ASSERT_EQ(preroll.size(), 15 * kFrame);
  EXPECT_EQ(preroll.front(), 6.0f); // frames 6..20; frame 21 started the speech
  EXPECT_EQ(preroll.back(), 20.0f);
}

TEST(SmoothedVad, HangoverOfFifteenFramesAndASpeechFrameRestartsIt) {
  Script script;
  auto vad = smoothed(script);
  push_all(vad, 0, {true, true}, script);
  std::vector<bool> quiet(15, false);
  EXPECT_EQ(push_all(vad, 2, quiet, script), std::vector<bool>(15, true));
  EXPECT_EQ(push_all(vad, 17, {false}, script), std::vector<bool>{false});
  EXPECT_FALSE(vad.in_speech());

  push_all(vad, 18, {true, true}, script);
  push_all(vad, 20, std::vector<bool>(10, false), script);
  EXPECT_EQ(push_all(vad, 30, {true}, script), std::vector<bool>{true});
  EXPECT_EQ(push_all(vad, 31, quiet, script), std::vector<bool>(15, true));
  EXPECT_EQ(push_all(vad, 46, {false}, script), std::vector<bool>{false});
}

TEST(SmoothedVad, InnerErrorPassesThroughAndLeavesTheCountersAlone) {
  Script script;
  auto vad = smoothed(script);
  push_all(vad, 0, {true}, script);
  script.results.emplace_back(tl::unexpected(TranscribeError::inference("boom")));
  const auto failed = vad.push_frame(frame(1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().detail, "boom");
  // The onset count survived the error: one more speech frame starts speech.
  EXPECT_EQ(push_all(vad, 2, {true}, script), std::vector<bool>{true});
  EXPECT_EQ(vad.take_preroll(), frames_joined({0, 1}));
}

TEST(SmoothedVad, ResetReturnsToTheStartAndResetsTheInnerDetector) {
  Script script;
  auto vad = smoothed(script);
  push_all(vad, 0, {true, true}, script);
  vad.reset();
  EXPECT_EQ(script.resets, 1u);
  EXPECT_FALSE(vad.in_speech());
  EXPECT_EQ(vad.take_preroll(), std::vector<float>{});
  EXPECT_EQ(push_all(vad, 2, {false, true}, script), (std::vector<bool>{false, false}));
}

TEST(VadSpeechChunks, WholeFramesOnlyAndErrorsCountAsSpeech) {
  struct Case {
    std::size_t samples;
    std::vector<tl::expected<bool, TranscribeError>> script;
    bool speech;
    std::size_t pushed;
  };
  const std::vector<Case> cases = {
      {959, {false, true}, false, 1},       // the half frame is not examined
      {479, {true}, false, 0},              // no whole frame: the model never runs
      {1440, {false, true, true}, true, 2}, // stops at the first speech frame
      {960, {tl::unexpected(TranscribeError::audio("x"))}, true, 1},
  };
  for (const auto &c : cases) {
    Script script;
    script.results.assign(c.script.begin(), c.script.end());
    ScriptedDetector detector(script, kFrame);
    EXPECT_EQ(vad_speech_chunks(detector, std::vector<float>(c.samples)), c.speech) << c.samples;
    EXPECT_EQ(script.frames_pushed, c.pushed) << c.samples;
    EXPECT_EQ(script.resets, 1u);
  }
}

// The real model ------------------------------------------------------------------------------

std::vector<float> low_noise(std::size_t n) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.003f); // about -50 dBFS
  std::vector<float> out(n);
  for (auto &s : out)
    s = noise(random);
  return out;
}

TEST(SileroModel, SpeechOnlyWithinTheSpokenSpan) {
  auto vad = load_vad(testing::silero_model_path());
  ASSERT_TRUE(vad.has_value()) << format_transcribe_error(vad.error());

  const auto spoken = testing::to_float(
      testing::speak("The meeting starts at nine tomorrow morning in the large room.", 16000)
          .samples);
  // The voiced part of the spoken clip, from its first to its last clearly audible sample.
  const auto loud = [](float s) { return std::abs(s) > 0.02f; };
  const auto first =
      static_cast<std::size_t>(std::find_if(spoken.begin(), spoken.end(), loud) - spoken.begin());
  const auto last =
      static_cast<std::size_t>(spoken.rend() - std::find_if(spoken.rbegin(), spoken.rend(), loud));

  const std::size_t lead = 32000, tail = 32000; // 2 s of silence on each side
  std::vector<float> audio(lead, 0.0f);
  audio.insert(audio.end(), spoken.begin(), spoken.end());
  audio.resize(audio.size() + tail, 0.0f);

  std::size_t speech_frames = 0;
  std::size_t outside = 0;
  // The smoothing reports 15 frames after the model's last speech frame; allow the model a
  // quarter second of its own lag on top.
  const std::size_t hangover = (16 + 8) * kFrame;
  for (std::size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
    const auto speech = vad->push_frame(std::span(audio).subspan(at, kFrame));
    ASSERT_TRUE(speech.has_value()) << format_transcribe_error(speech.error());
    if (!*speech) continue;
    ++speech_frames;
    if (at + kFrame < lead + first || at > lead + last + hangover) ++outside;
  }
  EXPECT_GT(speech_frames * kFrame, (last - first) / 2); // most of the spoken span is speech
  EXPECT_EQ(outside, 0u);
  EXPECT_TRUE(vad_speech_chunks(*vad, audio));
}

TEST(SileroModel, NoSpeechInSilenceOrLowNoise) {
  auto vad = load_vad(testing::silero_model_path());
  ASSERT_TRUE(vad.has_value()) << format_transcribe_error(vad.error());
  EXPECT_FALSE(vad_speech_chunks(*vad, std::vector<float>(32000, 0.0f)));
  EXPECT_FALSE(vad_speech_chunks(*vad, low_noise(32000)));
}

TEST(SileroModel, ResetClearsTheRecurrentState) {
  auto session_vad = load_vad(testing::silero_model_path());
  ASSERT_TRUE(session_vad.has_value());
  const auto spoken = testing::to_float(testing::speak("hello there", 16000).samples);
  ASSERT_GE(spoken.size(), 3 * kFrame);
  // The same frame gives the same flag sequence from a fresh state each time.
  std::vector<bool> first, second;
  for (auto *out : {&first, &second}) {
    session_vad->reset();
    for (std::size_t at = 0; at + kFrame <= spoken.size(); at += kFrame)
      out->push_back(*session_vad->push_frame(std::span(spoken).subspan(at, kFrame)));
  }
  EXPECT_EQ(first, second);
}

TEST(SileroModel, ErrorTexts) {
  auto vad = load_vad(testing::silero_model_path());
  ASSERT_TRUE(vad.has_value());
  const auto wrong = vad->push_frame(std::vector<float>(481));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(format_transcribe_error(wrong.error()), "audio error: expected 480 samples, got 481");

  testing::TempDir dir;
  const auto missing = load_vad(dir / "silero_vad_v4.onnx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(format_transcribe_error(missing.error()),
            "model not found: " + (dir / "silero_vad_v4.onnx").string());

  testing::write_file(dir / "broken.onnx", "not a model");
  const auto broken = load_vad(dir / "broken.onnx");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(format_transcribe_error(broken.error())
                  .starts_with("inference error: failed to load VAD model: "))
      << format_transcribe_error(broken.error());
}

} // namespace
} // namespace tessaly::engine
