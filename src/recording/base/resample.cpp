/*
 * Converts sample rates by moving a fractional read position across one delivery and blending the
 * two samples around it. Both public functions first prepare mono floats, then pass them to a
 * shared template with their step and a callback that stores each output. The caller's state links
 * the calls, so a stream's deliveries must come in order.
 */
#include "src/recording/base/resample.h"

#include <algorithm>
#include <cmath>

namespace tessaly::recording {

namespace {

// Interpolates `mono` at every `step` frames from the carried phase, handing each value to
// `put`, and carries the phase and the last sample on to the next delivery.
template <class Put>
void interpolate(ResampleState &state, std::span<const float> mono, double step, Put put) {
  // Index -1 stands for the previous delivery's last sample, reached when the carried position is
  // negative.
  auto at = [&](long index) {
    return index < 0 ? state.last : mono[static_cast<std::size_t>(index)];
  };
  double t = state.position;
  // Needs at least one sample, as the unsigned size would wrap at zero; both callers return early
  // on empty input.
  const double end = static_cast<double>(mono.size() - 1);
  constexpr double kWhole = 0x1p-150; // below this, t sits on a frame
  while (t <= end) {
    const double floor_t = std::floor(t);
    const long i = static_cast<long>(floor_t);
    const double fraction = t - floor_t;
    const float a = at(i);
    // On the last frame the fraction is 0, and this test avoids reading one past the end.
    const float b = fraction > kWhole ? at(i + 1) : a;
    put(static_cast<double>(a) + (static_cast<double>(b) - a) * fraction);
    t += step;
  }
  // With step 1.5 and 2 samples, t goes from 0 to 1.5 and -0.5 is carried, so the next output lies
  // halfway between the last sample and the next delivery's first.
  state.position = t - static_cast<double>(mono.size());
  state.last = mono.back();
}

} // namespace

std::vector<std::int16_t> resample_to_24k(ResampleState &state, std::span<const float> samples,
                                          std::uint16_t channels, double rate) {
  const std::size_t c = channels == 0 ? 1 : channels;
  const std::size_t frames = samples.size() / c;
  if (frames == 0) return {};

  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < c; ++k)
      sum += samples[f * c + k];
    mono[f] = sum / static_cast<float>(c);
  }
  const double step = rate / static_cast<double>(kRecordingRate);
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(frames) / step) + 2);
  interpolate(state, mono, step, [&](double value) {
    const double y = std::clamp(value, -1.0, 1.0);
    // Each sign has its own scale, so 1.0 gives 32,767 and -1.0 gives -32,768.
    const double scaled = std::clamp(y >= 0.0 ? y * 32767.0 : y * 32768.0, -32768.0, 32767.0);
    out.push_back(static_cast<std::int16_t>(std::trunc(scaled)));
  });
  return out;
}

std::vector<float> resample_24k_to_16k(ResampleState &state, std::span<const std::int16_t> block) {
  if (block.empty()) return {};
  std::vector<float> scaled(block.size());
  for (std::size_t i = 0; i < block.size(); ++i)
    scaled[i] = static_cast<float>(block[i]) / 32768.0f;
  std::vector<float> out;
  out.reserve(block.size() * 2 / 3 + 2);
  interpolate(state, scaled, 1.5, [&](double value) { out.push_back(static_cast<float>(value)); });
  return out;
}

} // namespace tessaly::recording
