// The piece cut looks only at the last two seconds before the 15 s mark, so a piece is never
// much shorter than 13 s and the quietest spot there is likely between words.
#include "src/dictation/controller/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessaly::dictation {

std::vector<std::int16_t> mono_block(std::span<const float> interleaved, std::uint16_t channels) {
  // Zero channels count as one; with a step of 0 the loop below would never advance.
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  std::vector<std::int16_t> out;
  // Rounded up for a short last frame: 5 samples of 2 channels make 3 mono samples.
  out.reserve((interleaved.size() + c - 1) / c);
  for (std::size_t at = 0; at < interleaved.size(); at += c) {
    const std::size_t end = std::min(at + c, interleaved.size());
    float sum = 0.0f;
    for (std::size_t i = at; i < end; ++i)
      sum += interleaved[i];
    float mean = sum / static_cast<float>(c);
    // NaN has to go before the clamp, which lets it through, since converting NaN to an integer is
    // undefined.
    if (std::isnan(mean)) mean = 0.0f;
    const float scaled = std::clamp(mean, -1.0f, 1.0f) * 32767.0f;
    out.push_back(static_cast<std::int16_t>(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f)));
  }
  return out;
}

float peak_level(std::span<const std::int16_t> samples) {
  int peak = 0;
  for (std::int16_t s : samples)
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  return static_cast<float>(peak) / 32767.0f;
}

std::int16_t saturated_peak(std::span<const std::int16_t> samples) {
  int peak = 0;
  for (std::int16_t s : samples)
    peak = std::max(peak, std::min(std::abs(static_cast<int>(s)), 32767));
  return static_cast<std::int16_t>(peak);
}

std::vector<std::int16_t> resample_linear_i16(std::span<const std::int16_t> samples,
                                              std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0 || samples.empty()) return {};
  // Input samples per output sample: from 24000 to 48000 it is 0.5, so the samples 0 and 100 give
  // four outputs at positions 0, 0.5, 1 and 1.5, that is 0, 50, 100 and 100.
  const double k = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  const double length = std::floor(static_cast<double>(samples.size()) / k);
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(std::max(length, 0.0)));
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(length, 0.0)); ++i) {
    const double p = static_cast<double>(i) * k;
    const auto j = std::min(static_cast<std::size_t>(p), samples.size() - 1);
    const double here = samples[j];
    // Past the last sample there is nothing to lean towards, so the last value is held.
    const double next = j + 1 < samples.size() ? samples[j + 1] : here;
    const double value =
        std::clamp(here + (p - static_cast<double>(j)) * (next - here), -32768.0, 32767.0);
    out.push_back(static_cast<std::int16_t>(std::trunc(value)));
  }
  return out;
}

std::size_t piece_cut(std::span<const std::int16_t> pending, std::uint32_t rate) {
  const std::size_t r = rate;
  const std::size_t frame = r / 50;
  const std::size_t limit = std::min<std::size_t>(15 * r, pending.size());
  std::size_t cut = 15 * r;
  // A rate under 50 gives a frame of no samples, and the loop would then never move on.
  if (frame == 0) return std::min(cut, pending.size());
  std::uint64_t best = UINT64_MAX;
  // At 16000 Hz the starts run from 208000 in steps of 320 and the last frame ends at 240000,
  // which makes 100 frames.
  for (std::size_t start = 13 * r; start + frame <= limit; start += frame) {
    std::uint64_t energy = 0;
    for (std::size_t i = start; i < start + frame; ++i)
      energy += static_cast<std::uint64_t>(std::abs(static_cast<int>(pending[i])));
    // With equal energies the later frame wins, so a wholly silent stretch is cut at the full 15 s
    // and not at 13 s.
    if (energy <= best) {
      best = energy;
      cut = start + frame;
    }
  }
  return std::min(cut, pending.size());
}

} // namespace tessaly::dictation
