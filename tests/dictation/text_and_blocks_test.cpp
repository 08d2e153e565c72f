// Plain functions of dictation: the microphone block conversion, levels, resampling and the
// piece cut; the fitting of the text to what stands before the caret; application names.
#include "src/dictation/controller/blocks.h"
#include "src/dictation/paste/caret_fit.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

TEST(DictationBlocks, FramesBecomeMonoSamples) {
  const float stereo[] = {1.0f, -1.0f, 1.0f, 1.0f, 0.5f};
  // Each frame is averaged, scaled by 32767 and cut toward zero. The last frame holds one sample
  // of two but is still divided by 2: 0.5 / 2 x 32767 = 8191.75 gives 8191.
  EXPECT_EQ(mono_block(stereo, 2), (std::vector<std::int16_t>{0, 32767, 8191}));
  const float loud[] = {2.0f, -3.0f};
  // Samples are clamped to -1..1 before the scaling, so the lowest result is -32767, not -32768.
  EXPECT_EQ(mono_block(loud, 1), (std::vector<std::int16_t>{32767, -32767}));
}

TEST(DictationBlocks, LevelsAndResampling) {
  EXPECT_EQ(peak_level({}), 0.0f);
  const std::int16_t lowest[] = {-32768};
  EXPECT_FLOAT_EQ(peak_level(lowest), 32768.0f / 32767.0f);
  // The magnitude 32768 does not fit a signed 16-bit sample, so this one stops at 32767.
  EXPECT_EQ(saturated_peak(lowest), 32767);

  const std::vector<std::int16_t> ten = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  const auto doubled = resample_linear_i16(ten, 24000, 48000);
  ASSERT_EQ(doubled.size(), 20u);
  // Output i reads the input at i / 2. Index 1 falls halfway between 0 and 10; index 19 falls at
  // 9.5, past the last sample, and repeats it.
  EXPECT_EQ(doubled[1], 5);
  EXPECT_EQ(doubled[18], 90);
  EXPECT_EQ(doubled[19], 90);
  EXPECT_EQ(resample_linear_i16(ten, 48000, 24000), (std::vector<std::int16_t>{0, 20, 40, 60, 80}));
}

TEST(DictationBlocks, APieceIsCutAtTheQuietestFrameBefore15Seconds) {
  constexpr std::uint32_t rate = 48000;
  const std::vector<std::int16_t> silence(15 * rate, 0);
  EXPECT_EQ(piece_cut(silence, rate), 15u * rate); // equal frames: the latest wins

  std::vector<std::int16_t> speech(16 * rate, 1000);
  const std::size_t quiet = 14 * rate; // one quiet 20 ms frame at 14 s
  // The frame is 960 samples long and the cut falls at its end, 672960, so the quiet stretch stays
  // with the first piece.
  std::fill(speech.begin() + quiet, speech.begin() + quiet + rate / 50, 0);
  EXPECT_EQ(piece_cut(speech, rate), quiet + rate / 50);
}

TEST(CaretFit, SpacesAndContinuations) {
  struct Case {
    std::optional<std::string> before;
    std::string text;
    bool snippet;
    bool space;
    std::string placed;
  };
  // No space is due at an empty or unknown start, after an opening bracket or beside a Chinese
  // character. A quote counts as opening after a space and as closing after a letter. The first
  // letter is lowered after a comma, a colon or a plain word.
  const Case cases[] = {
      {"Hello,", "The meeting moved.", false, true, "the meeting moved."},
      {"Hello.", "The meeting moved.", false, true, "The meeting moved."},
      {"Hello,", "My Address.", true, true, "My Address."}, // a snippet stays as stored
      {"(", "Aside", false, false, "Aside"},
      {"He said \"", "Hi", false, false, "Hi"},
      {"said\"", "Hi", false, true, "Hi"},
      {"\u4e2d", "Next", false, false, "Next"},
      {"Hello", "\u4e2d\u6587", false, false, "\u4e2d\u6587"},
      {"", "Start", false, false, "Start"},
      {std::nullopt, "Start", false, false, "Start"},
      {"Notes:", "So we begin", false, true, "so we begin"},
      {"Line one\nand then", "The end", false, true, "the end"},
  };
  for (const Case &c : cases) {
    const FittedText fitted = fit_to_caret(c.before, c.text, c.snippet);
    EXPECT_EQ(fitted.needs_space, c.space) << c.before.value_or("(none)") << " | " << c.text;
    EXPECT_EQ(fitted.text, c.placed) << c.before.value_or("(none)") << " | " << c.text;
  }
}

TEST(CaretFit, ApplicationNames) {
  EXPECT_EQ(app_display_name("slack.exe"), "Slack");
  EXPECT_EQ(app_display_name("keepass.exe"), "Keepass");
  // The suffix match minds case, so this name comes back whole.
  EXPECT_EQ(app_display_name("Tool.EXE"), "Tool.EXE");
  EXPECT_EQ(app_display_name(""), "");
}

} // namespace
} // namespace tessaly::dictation
