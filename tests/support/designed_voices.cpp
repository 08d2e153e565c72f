// Keep the constants equal to those of tools/make_speaker_models.py.
#include "tests/support/designed_voices.h"

#include <array>
#include <cmath>
#include <numbers>

namespace tessaly::testing {
namespace {

constexpr std::array<double, kDesignedVoices> kFrequencies = {400.0, 1500.0, 4000.0};
constexpr double kPeak = 0.3;
constexpr double kDepth = 3.0; // nats of amplitude between a syllable's peak and its trough
constexpr double kSyllableHz = 4.0;
constexpr double kNoise = 0.003;
constexpr std::size_t kDimension = 256;

// A small fixed generator, so the noise is the same on every machine.
class Noise {
public:
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }

private:
  std::uint64_t state_ = 39;
};

} // namespace

std::vector<float> designed_voices(const std::vector<VoiceSegment> &script, std::uint64_t total_ms,
                                   int sample_rate) {
  const auto rate = static_cast<std::uint64_t>(sample_rate);
  std::vector<float> samples(total_ms * rate / 1000, 0.0f);
  Noise noise;
  for (const VoiceSegment &segment : script) {
    const std::size_t begin = segment.start_ms * rate / 1000;
    const std::size_t end = std::min<std::size_t>(segment.end_ms * rate / 1000, samples.size());
    const double frequency = kFrequencies[segment.voice % kDesignedVoices];
    for (std::size_t i = begin; i < end; ++i) {
      const double t = static_cast<double>(i) / sample_rate;
      const double syllable = (1.0 - std::cos(2.0 * std::numbers::pi * kSyllableHz * t)) / 2.0;
      const double amplitude = kPeak * std::exp(-kDepth * syllable);
      samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t) +
                                      kNoise * noise.next());
    }
  }
  return samples;
}

std::vector<float> designed_voice_vector(std::size_t voice) {
  // Row voice + 1 of the Sylvester-Hadamard matrix over 16: entry (r, c) is the sign
  // (-1)^popcount(r & c).
  std::vector<float> vector(kDimension);
  const std::size_t row = voice + 1;
  for (std::size_t c = 0; c < kDimension; ++c)
    vector[c] = (__builtin_popcountll(row & c) % 2 ? -1.0f : 1.0f) / 16.0f;
  return vector;
}

} // namespace tessaly::testing
