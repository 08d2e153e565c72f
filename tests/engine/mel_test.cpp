// Log-mel features against a plain double-precision DFT written out here, in both layouts, and
// the frame counts, floors, scaling and window shapes callers rely on.
#include "src/engine/features/mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tessaly::engine {
namespace {

// Recomputes log-mel features with a direct DFT in double precision and compares log_mel with them
// value by value, then checks frame counts, floors, sample scaling, filter weights and windows on
// their own. The two mel conversions are inverses of each other and place the band edges for
// reference_frame, which takes one frame already cut, scaled and zero-filled by the calling test.
// The tone and noise helpers are deterministic, so a failure can be repeated.
double mel_of(double hz) {
  return 1127.0 * std::log(1.0 + hz / 700.0);
}
double hz_of(double mel) {
  return 700.0 * (std::exp(mel / 1127.0) - 1.0);
}

// The same features computed the slow way: window, direct DFT, triangular bands, logarithm.
std::vector<double> reference_frame(std::vector<double> frame, const MelConfig &c,
                                    std::size_t n_fft) {
  const std::size_t win = c.win_length;
  if (c.fbank) {
    // Written into a copy because each output needs the unmodified previous sample; working in
    // place from the front would feed filtered values back in.
    std::vector<double> emphasised(frame);
    for (std::size_t i = 1; i < win; ++i)
      emphasised[i] = frame[i] - c.preemphasis * frame[i - 1];
    // The first sample has no predecessor, so it stands in for its own.
    emphasised[0] = frame[0] * (1.0 - c.preemphasis);
    frame = emphasised;
  }
  for (std::size_t n = 0; n < win; ++n) {
    // Hamming divides by win - 1, so both ends have the same value; Hann divides by win, so its
    // period closes one sample after the last.
    const double w = c.window == WindowKind::Hamming
                         ? 0.54 - 0.46 * std::cos(2 * std::numbers::pi * n / (win - 1.0))
                         : 0.5 * (1 - std::cos(2 * std::numbers::pi * n / win));
    frame[n] *= w;
  }
  std::vector<double> power(n_fft / 2 + 1);
  for (std::size_t k = 0; k < power.size(); ++k) {
    double re = 0, im = 0;
    // Summing over win samples alone equals zero-padding the frame to n_fft, as when 400 samples
    // go into 512 points.
    for (std::size_t n = 0; n < win; ++n) {
      re += frame[n] * std::cos(2 * std::numbers::pi * k * n / n_fft);
      im -= frame[n] * std::sin(2 * std::numbers::pi * k * n / n_fft);
    }
    power[k] = re * re + im * im;
  }
  const double f_max = c.f_max.value_or(c.sample_rate / 2.0);
  const double lo = mel_of(c.f_min), hi = mel_of(f_max);
  // Each band needs a left, middle and right edge shared with its neighbours, hence two more edges
  // than bands. They are equally spaced in mel and kept as fractional bins, not rounded: 20 Hz at
  // 512 points and 16000 Hz is bin 0.64.
  std::vector<double> edges(c.n_mels + 2);
  for (std::size_t i = 0; i < edges.size(); ++i)
    edges[i] = hz_of(lo + i * (hi - lo) / (c.n_mels + 1)) * n_fft / c.sample_rate;
  std::vector<double> out(c.n_mels);
  for (std::size_t j = 0; j < c.n_mels; ++j) {
    double e = 0;
    for (std::size_t k = 0; k < power.size(); ++k) {
      const double l = edges[j], m = edges[j + 1], r = edges[j + 2];
      // The middle edge belongs to the falling side, so a bin exactly on it weighs 1 and is
      // counted once.
      const double w = (l < k && k < m)    ? (k - l) / (m - l)
                       : (m <= k && k < r) ? (r - k) / (r - m)
                                           : 0;
      e += w * power[k];
    }
    // The filterbank layout has only a floor, 1e-10; the spectrogram layout is limited on both
    // sides, 1e-9 to 1e9.
    out[j] = c.fbank ? std::log(std::max(e, 1e-10)) : std::log(std::clamp(e, 1e-9, 1e9));
  }
  return out;
}

// At 16000 Hz one period is 16 samples, which puts the tone exactly on bin 25 of 400 points and
// bin 32 of 512.
std::vector<float> tone_1khz(std::size_t count) {
  std::vector<float> s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 16000.0));
  return s;
}

std::vector<float> white_noise(std::size_t count) {
  // The fixed seed gives the same samples on each run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> s(count);
  for (float &x : s)
    x = uniform(rng);
  return s;
}

// The upper limit of 7000 Hz lies below half the sample rate, so the explicit f_max is exercised
// and not its default. Designated initialisers must keep the order in which MelConfig declares its
// fields.
MelConfig spectrogram_config(WindowKind window) {
  return {.f_max = 7000.0f,
          .fbank = false,
          .n_mels = 40,
          .win_length = 400,
          .hop_length = 160,
          .f_min = 0.0f,
          .window = window};
}

TEST(LogMel, MatchesPlainDftInBothLayouts) {
  MelConfig padded = kSpeakerEmbeddingMel;
  padded.snip_edges = false;
  struct Case {
    const char *name;
    std::vector<float> samples;
    MelConfig config;
  };
  const std::vector<Case> cases = {
      {"tone, filterbank", tone_1khz(1200), kSpeakerEmbeddingMel},
      {"noise, filterbank with padded edges", white_noise(1000), padded},
      {"tone, spectrogram", tone_1khz(1200), spectrogram_config(WindowKind::Hann)},
      {"noise, spectrogram with Hamming", white_noise(1000),
       spectrogram_config(WindowKind::Hamming)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MelMatrix got = log_mel(c.samples, c.config);
    const std::size_t frames = c.config.fbank ? got.rows : got.cols;
    // Padded edges round up: 1000 samples with a hop of 160 give 7 frames, the last starting at
    // 960. Otherwise only whole frames count: 1200 samples give (1200 - 400) / 160 + 1 = 6.
    const std::size_t expected_frames =
        c.config.fbank && !c.config.snip_edges
            ? (c.samples.size() + c.config.hop_length - 1) / c.config.hop_length
            : (c.samples.size() - c.config.win_length) / c.config.hop_length + 1;
    ASSERT_EQ(frames, expected_frames);
    ASSERT_EQ(c.config.fbank ? got.cols : got.rows, c.config.n_mels);

    // The spectrogram transforms exactly its window; the filterbank pads its 400 samples to 512
    // points.
    std::size_t n_fft = c.config.win_length;
    if (c.config.fbank) n_fft = 512;
    // The filterbank works on samples in the 16-bit range, so unit samples are scaled up before
    // the reference sees them.
    const double scale = c.config.fbank ? 32768.0 : 1.0;
    for (std::size_t t = 0; t < frames; ++t) {
      std::vector<double> frame(c.config.win_length, 0.0);
      for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::size_t at = t * c.config.hop_length + i;
        // Positions past the end stay zero, which is the padding expected when snip_edges is off.
        if (at < c.samples.size()) frame[i] = c.samples[at] * scale;
      }
      const auto want = reference_frame(frame, c.config, n_fft);
      for (std::size_t j = 0; j < c.config.n_mels; ++j) {
        // The filterbank stores frames as rows, the spectrogram stores bands as rows.
        const float value = c.config.fbank ? got.at(t, j) : got.at(j, t);
        ASSERT_NEAR(value, want[j], 2e-3 + 1e-4 * std::abs(want[j]))
            << "frame " << t << " band " << j;
      }
    }
  }
}

TEST(LogMel, FrameCountsAndEmptyShapes) {
  MelConfig padded = kSpeakerEmbeddingMel;
  padded.snip_edges = false;
  MelConfig no_hop = kSpeakerEmbeddingMel;
  no_hop.hop_length = 0;
  const MelConfig spectrogram = spectrogram_config(WindowKind::Hann);
  struct Case {
    const char *name;
    MelConfig config;
    std::size_t samples;
    std::size_t rows, cols;
  };
  // With no frames the band count is still reported, in whichever dimension holds the bands, so
  // callers can read it from an empty result. A hop of zero gives no frames instead of a division
  // by zero.
  const Case cases[] = {
      {"one second, whole frames", kSpeakerEmbeddingMel, 16000, 98, 80},
      {"one sample short of a frame", kSpeakerEmbeddingMel, 399, 0, 80},
      {"one second, padded edges", padded, 16000, 100, 80},
      {"padded edges, one sample", padded, 1, 1, 80},
      {"padded edges, nothing", padded, 0, 0, 80},
      {"hop of zero", no_hop, 16000, 0, 80},
      {"spectrogram, one second", spectrogram, 16000, 40, 98},
      {"spectrogram, too short", spectrogram, 399, 0, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MelMatrix got = log_mel(std::vector<float>(c.samples, 0.1f), c.config);
    EXPECT_EQ(got.rows, c.rows);
    EXPECT_EQ(got.cols, c.cols);
    EXPECT_EQ(got.data.size(), c.rows * c.cols);
  }
}

TEST(LogMel, SilenceHitsTheFloorOfEachLayout) {
  // 800 samples make three whole frames, so both loops have values to check.
  const std::vector<float> zeros(800, 0.0f);
  for (float v : log_mel(zeros, kSpeakerEmbeddingMel).data)
    EXPECT_FLOAT_EQ(v, std::log(1e-10f));
  for (float v : log_mel(zeros, spectrogram_config(WindowKind::Hann)).data)
    EXPECT_FLOAT_EQ(v, std::log(1e-9f));
}

TEST(LogMel, PreScaledSamplesGiveTheSameEnergies) {
  const std::vector<float> unit = white_noise(3200);
  std::vector<float> sixteen_bit(unit);
  // 32768 is a power of two, so this scaling does not round and both calls start from equal 16-bit
  // values.
  for (float &x : sixteen_bit)
    x *= 32768.0f;
  MelConfig pre_scaled = kSpeakerEmbeddingMel;
  pre_scaled.pre_scaled = true;
  const MelMatrix a = log_mel(unit, kSpeakerEmbeddingMel);
  const MelMatrix b = log_mel(sixteen_bit, pre_scaled);
  ASSERT_EQ(a.data.size(), b.data.size());
  for (std::size_t i = 0; i < a.data.size(); ++i)
    EXPECT_NEAR(a.data[i], b.data[i], 1e-4f);
}

TEST(MelFilterbank, BandsSpanTwentyHertzToNyquist) {
  const MelMatrix bank = mel_filterbank(80, 512, 16000, 20.0f, 8000.0f);
  ASSERT_EQ(bank.rows, 80u);
  ASSERT_EQ(bank.cols, 257u);
  // The first triangle starts at bin 0.64, so bin 0 belongs to no band.
  for (std::size_t j = 0; j < bank.rows; ++j)
    EXPECT_EQ(bank.at(j, 0), 0.0f) << j;
  EXPECT_GT(bank.at(0, 1), 0.0f);
  // The top band closes at bin 256 (8000 Hz, up to float rounding of the edge).
  EXPECT_GT(bank.at(79, 255), 0.01f);
  EXPECT_NEAR(bank.at(79, 256), 0.0f, 1e-4f);
  // Unnormalised: every band peaks below or at 1, and no weight is negative.
  for (std::size_t j = 0; j < bank.rows; ++j) {
    float peak = 0;
    for (std::size_t k = 0; k < bank.cols; ++k) {
      EXPECT_GE(bank.at(j, k), 0.0f);
      peak = std::max(peak, bank.at(j, k));
    }
    EXPECT_LE(peak, 1.0f);
    // No band may fall between two bins. The lowest is the narrowest, from about bin 0.64 to 2.10,
    // and still covers bins 1 and 2.
    EXPECT_GT(peak, 0.0f) << j;
  }
}

TEST(MakeWindow, HammingIsSymmetricAndHannPeriodic) {
  const auto hamming = make_window(WindowKind::Hamming, 400);
  ASSERT_EQ(hamming.size(), 400u);
  EXPECT_NEAR(hamming.front(), 0.08f, 1e-6f);
  EXPECT_NEAR(hamming.back(), 0.08f, 1e-6f);
  EXPECT_NEAR(*std::max_element(hamming.begin(), hamming.end()), 1.0f, 1e-4f);
  // The symmetric peak lies at 199.5, between two samples, so neither neighbour is exactly 1.
  EXPECT_GT(hamming[199], 0.99f);

  const auto hann = make_window(WindowKind::Hann, 400);
  EXPECT_EQ(hann.front(), 0.0f);
  // The last periodic value is about 6e-5; a symmetric Hann window would end in 0 here.
  EXPECT_GT(hann.back(), 1e-5f);
  EXPECT_NEAR(hann[200], 1.0f, 1e-6f);
  // Any kind byte other than Hamming's is Hann.
  EXPECT_EQ(make_window(static_cast<WindowKind>(7), 400), hann);
}

} // namespace
} // namespace tessaly::engine
