// Log mel-band energies of mono float samples, for models that take filterbank features (the
// speaker embedding). One record decides everything. The filterbank layout (frames x bands)
// pre-emphasises, scales to the 16-bit range and pads each frame to a power-of-two transform;
// the spectrogram layout (bands x frames) transforms the bare window. Nothing is cached between
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaly::engine {

// Any byte other than 0 means Hann.
enum class WindowKind : std::uint8_t { Hamming = 0, Hann = 1 };

struct MelConfig {
  std::optional<float> f_max; // absent: half the sample rate
  bool fbank = true;          // true: frames x bands; false: bands x frames
  float preemphasis = 0.97f;  // filterbank layout only
  std::size_t n_mels = 80;
  std::size_t win_length = 400;
  std::size_t hop_length = 160; // must not be 0
  std::uint32_t sample_rate = 16000;
  float f_min = 20.0f;
  WindowKind window = WindowKind::Hamming;
  bool snip_edges = true;  // filterbank layout only: whole frames only
  bool pre_scaled = false; // filterbank layout only: false multiplies samples by 32768 first
};

// The configuration of the speaker-embedding features (the defaults above).
inline constexpr MelConfig kSpeakerEmbeddingMel{};

// A row-major matrix of 32-bit floats.
struct MelMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;

  float at(std::size_t row, std::size_t col) const { return data[row * cols + col]; }
};

// Frames x n_mels (filterbank layout) or n_mels x frames (spectrogram layout). Input too short
// for one frame gives 0 rows and n_mels columns in either layout; so does a hop of 0, which is
// the caller's mistake.
MelMatrix log_mel(std::span<const float> samples, const MelConfig &config);

// n_mels rows of triangular weights over the n_fft/2 + 1 transform bins, unnormalised.
MelMatrix mel_filterbank(std::size_t n_mels, std::size_t n_fft, std::uint32_t sample_rate,
                         float f_min, float f_max);

// Hamming is symmetric (ends at 0.08); Hann is periodic (starts at 0, does not end at 0).
std::vector<float> make_window(WindowKind kind, std::size_t length);

} // namespace tessaly::engine
