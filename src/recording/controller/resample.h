// The one conversion both captures use: a device's interleaved float samples to the mono
// 16-bit samples at 24 kHz that a recording takes in. Channels are averaged and the rate is
// changed by linear interpolation; the phase and the last sample carry over from one delivery
// to the next, so a stream cut into deliveries converts as it would in one piece (up to the
// last bit of rounding in the carried phase).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::notes {

inline constexpr std::uint32_t kRecordingRate = 24'000;

// Zero at the start of a stream; owned by that stream.
struct ResampleState {
  double position = 0.0; // where the next output falls, in the next delivery's frames (> -1)
  float last = 0.0f;     // the previous delivery's last mono sample
};

// A trailing part frame is ignored; a channel count of 0 counts as 1.
std::vector<std::int16_t> resample_to_24k(ResampleState &state, std::span<const float> samples,
                                          std::uint16_t channels, double rate);

} // namespace tessaly::notes
