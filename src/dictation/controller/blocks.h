// Plain functions on the dictation microphone's blocks: the conversion of a device callback's
// float frames into one block of mono 16-bit samples, the peak level, linear resampling of
// held audio when the device rate changes, and where a long dictation is cut into a piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::dictation {

// Each frame of `channels` samples becomes its mean, clamped to [-1, 1] and scaled by 32767
// (truncated); a last, shorter frame is averaged over `channels` all the same.
std::vector<std::int16_t> mono_block(std::span<const float> interleaved, std::uint16_t channels);

// The largest magnitude over 32767 (-32768 counts as 32768); 0 for an empty block.
float peak_level(std::span<const std::int16_t> samples);

// The largest magnitude with saturation: -32768 counts as 32767.
std::int16_t saturated_peak(std::span<const std::int16_t> samples);

std::vector<std::int16_t> resample_linear_i16(std::span<const std::int16_t> samples,
                                              std::uint32_t from_rate, std::uint32_t to_rate);

// Where 15 s or more of pending audio at `rate` is cut: the end of the quietest 20 ms frame
// starting from 13 s on and ending by 15 s (the later of equal frames), or 15 s exactly when
// no frame fits.
std::size_t piece_cut(std::span<const std::int16_t> pending, std::uint32_t rate);

} // namespace tessaly::dictation
