// The conversions to 24 kHz mono and on to 16 kHz: channel averaging, the frames taken,
// scaling and clipping, a stream cut into deliveries giving what one piece gives, and an hour
// of a live worker's blocks keeping its time line.
#include "src/recording/base/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <optional>

namespace tessaly::recording {
namespace {

using Block = std::vector<std::int16_t>;

TEST(Resample, StereoAt48kTakesEverySecondFrameAndCarriesTheLastOne) {
  std::vector<float> stereo(960);
  for (std::size_t f = 0; f < 480; ++f) {
    stereo[2 * f] = static_cast<float>(f) / 1000.0f;
    stereo[2 * f + 1] = static_cast<float>(f) / 2000.0f;
  }
  ResampleState state;
  auto out = resample_to_24k(state, stereo, 2, 48'000);
  ASSERT_EQ(out.size(), 240u);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const float mono = (stereo[4 * k] + stereo[4 * k + 1]) / 2.0f;
    EXPECT_EQ(out[k], static_cast<std::int16_t>(std::trunc(static_cast<double>(mono) * 32767.0)))
        << k;
  }
  EXPECT_DOUBLE_EQ(state.position, 0.0);
  EXPECT_FLOAT_EQ(state.last, (479.0f / 1000.0f + 479.0f / 2000.0f) / 2.0f);
}

TEST(Resample, IgnoresAPartFrameAndAnEmptyDelivery) {
  std::vector<float> three(10, 0.25f);
  three[9] = 1.0f; // the 10th sample is no whole frame
  ResampleState state;
  auto out = resample_to_24k(state, three, 3, 24'000);
  EXPECT_EQ(out, std::vector<std::int16_t>(3, 8191));

  ResampleState untouched{.position = -0.5, .last = 0.75f};
  EXPECT_TRUE(
      resample_to_24k(untouched, std::span<const float>(three.data(), 2), 3, 48'000).empty());
  EXPECT_DOUBLE_EQ(untouched.position, -0.5);
  EXPECT_FLOAT_EQ(untouched.last, 0.75f);
}

TEST(Resample, ScalesAndClipsToSixteenBits) {
  const std::vector<float> in = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 0.0f};
  ResampleState state;
  auto out = resample_to_24k(state, in, 0, 24'000); // 0 channels counts as mono
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 16383, -16384, 0}));
}

TEST(Resample, DeliveriesOfAnySizeConvertAsOnePiece) {
  for (double rate : {44'100.0, 48'000.0, 16'000.0, 22'050.0}) {
    std::vector<float> signal(44'100);
    for (std::size_t i = 0; i < signal.size(); ++i)
      signal[i] = static_cast<float>(0.8 * std::sin(0.013 * static_cast<double>(i)));
    ResampleState whole_state;
    auto whole = resample_to_24k(whole_state, signal, 1, rate);

    ResampleState pieces_state;
    std::vector<std::int16_t> pieces;
    std::size_t at = 0;
    for (std::size_t size = 1; at < signal.size(); size = size * 7 % 977 + 1) {
      const std::size_t n = std::min(size, signal.size() - at);
      auto part = resample_to_24k(pieces_state, std::span(signal).subspan(at, n), 1, rate);
      pieces.insert(pieces.end(), part.begin(), part.end());
      at += n;
    }
    ASSERT_EQ(pieces.size(), whole.size()) << rate;
    int worst = 0;
    for (std::size_t i = 0; i < whole.size(); ++i)
      worst = std::max(worst, std::abs(pieces[i] - whole[i]));
    EXPECT_LE(worst, 1) << rate << ": only rounding of the carried phase may differ";
    EXPECT_NEAR(static_cast<double>(whole.size()), signal.size() * 24'000.0 / rate, 1.0) << rate;
  }
}

// A meeting's stream as its live worker gets it: an hour of 24 kHz blocks whose sizes are no
// multiple of three, and speech that starts half a second before the hour is up. The 16 kHz
// the detector hears must have that speech where it was, not seconds early.
TEST(Resample, AnHourOfBlocksTo16kKeepsSpeechAtItsTime) {
  constexpr std::uint64_t kHour = 3'600ull * 24'000;
  constexpr std::uint64_t kSpeechAt = kHour - 12'000;
  const std::array<std::size_t, 4> sizes = {1'201, 1'200, 961, 2'402};
  ResampleState state;
  std::uint64_t fed = 0;
  std::uint64_t heard = 0;
  std::optional<std::uint64_t> speech_16k;
  Block block;
  for (std::size_t k = 0; fed < kHour; ++k) {
    const std::size_t n = std::min<std::uint64_t>(sizes[k % sizes.size()], kHour - fed);
    block.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
      if (fed + i >= kSpeechAt) block[i] = 8'000;
    const auto out = resample_24k_to_16k(state, block);
    if (!speech_16k)
      for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f) {
          speech_16k = heard + i;
          break;
        }
    heard += out.size();
    fed += n;
  }
  ASSERT_TRUE(speech_16k);
  const double speech_ms = static_cast<double>(*speech_16k) / 16.0;
  EXPECT_NEAR(speech_ms, static_cast<double>(kSpeechAt) / 24.0, 5.0);
  EXPECT_NEAR(static_cast<double>(heard), 3'600.0 * 16'000, 2.0);
}

TEST(Resample, To16kScalesAndInterpolatesAcrossBlocks) {
  const std::vector<std::int16_t> ramp = {0, 300, 600, 900, 1'200, 1'500};
  ResampleState whole_state;
  const auto whole = resample_24k_to_16k(whole_state, ramp);
  ASSERT_EQ(whole.size(), 4u);
  for (std::size_t i = 0; i < whole.size(); ++i)
    EXPECT_FLOAT_EQ(whole[i], 450.0f * static_cast<float>(i) / 32768.0f) << i;

  // Cut after its second sample: the value between the pieces comes from both.
  ResampleState state;
  auto out = resample_24k_to_16k(state, std::span(ramp).first(2));
  const auto rest = resample_24k_to_16k(state, std::span(ramp).subspan(2));
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, whole);
  EXPECT_TRUE(resample_24k_to_16k(state, {}).empty());
}

} // namespace
} // namespace tessaly::recording
