// The conversion to 24 kHz mono: channel averaging, the frames taken, scaling and clipping,
// and a stream cut into deliveries giving what one piece gives.
#include "src/recording/controller/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace tessaly::notes {
namespace {

// Runs small float signals through resample_to_24k and compares the 16-bit output with values
// worked out by hand or with a second conversion. ResampleState carries the read position and the
// last mono frame between deliveries, so each stream needs its own state, passed to every call in
// order. Several tests also check what a call leaves in that state.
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
    // Output k comes from frame 2k, which starts at sample 4k. For k = 1 that is (0.002 + 0.001) /
    // 2 = 0.0015, scaled to 49.15 and cut to 49.
    const float mono = (stereo[4 * k] + stereo[4 * k + 1]) / 2.0f;
    EXPECT_EQ(out[k], static_cast<std::int16_t>(std::trunc(static_cast<double>(mono) * 32767.0)))
        << k;
  }
  EXPECT_DOUBLE_EQ(state.position, 0.0);
  // Frame 479 falls between outputs but must still be kept for the next delivery.
  EXPECT_FLOAT_EQ(state.last, (479.0f / 1000.0f + 479.0f / 2000.0f) / 2.0f);
}

TEST(Resample, IgnoresAPartFrameAndAnEmptyDelivery) {
  std::vector<float> three(10, 0.25f);
  three[9] = 1.0f; // the 10th sample is no whole frame
  ResampleState state;
  auto out = resample_to_24k(state, three, 3, 24'000);
  // Ten samples hold three whole frames of three channels, and 0.25 * 32767 = 8191.75 is
  // truncated.
  EXPECT_EQ(out, std::vector<std::int16_t>(3, 8191));

  // Values other than the defaults, so that a reset of the state would show.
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
  // Positive samples scale by 32767 and negative ones by 32768, hence 16383 but -16384 for a half.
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
    // Sizes run 1, 8, 57, 400, 847, 68 and so on; the + 1 keeps them above zero, so the loop
    // always advances.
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
    // At 44.1 kHz the 44100 samples give about 24000, at 16 kHz about 66150.
    EXPECT_NEAR(static_cast<double>(whole.size()), signal.size() * 24'000.0 / rate, 1.0) << rate;
  }
}

} // namespace
} // namespace tessaly::notes
