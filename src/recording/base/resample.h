// The recording's one rate conversion, by linear interpolation. Both captures use it to turn a
// device's interleaved float samples into the mono 16-bit samples at 24 kHz that a recording
// takes in (channels averaged), and each live worker to turn its stream's 24 kHz blocks into
// the 16 kHz its detector and recogniser hear. The phase and the last sample carry over from
// one delivery to the next, so a stream cut into deliveries converts as it would in one piece
// (up to the last bit of rounding in the carried phase) and its time line never drifts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::recording {

inline constexpr std::uint32_t kRecordingRate = 24'000;

// Zero at the start of a stream; owned by that stream.
struct ResampleState {
  double position = 0.0; // where the next output falls, in the next delivery's frames (> -1)
  float last = 0.0f;     // the previous delivery's last mono sample
};

// A trailing part frame is ignored; a channel count of 0 counts as 1.
std::vector<std::int16_t> resample_to_24k(ResampleState &state, std::span<const float> samples,
                                          std::uint16_t channels, double rate);

// A 24 kHz block to 16 kHz floats scaled by 1/32768; `state` is the stream's own, and its
// `last` is kept in that scale.
std::vector<float> resample_24k_to_16k(ResampleState &state, std::span<const std::int16_t> block);

} // namespace tessaly::recording
