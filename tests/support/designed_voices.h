// The designed voices that the generated speaker models (tools/make_speaker_models.py) tell
// apart: voice v is a tone at its own frequency, amplitude-modulated like syllables at 4 Hz,
// over a faint steady noise floor; everything outside a voice's segments is silence (zeros).
// The segmentation model marks local speaker v where voice v is loud, and the embedding model
// gives voice v the fixed unit vector designed_voice_vector(v). Samples at 16 kHz feed the
// diarizer; the same voices at 24 kHz can be played into a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly::testing {

inline constexpr std::size_t kDesignedVoices = 3;

struct VoiceSegment {
  std::size_t voice = 0; // 0 .. kDesignedVoices - 1
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// Mono floats in [-1, 1], `total_ms` long, each segment's voice in [start_ms, end_ms); the
// voices' phase and syllables run on the clock of the whole signal, so a voice sounds the same
// wherever it starts.
std::vector<float> designed_voices(const std::vector<VoiceSegment> &script, std::uint64_t total_ms,
                                   int sample_rate);

// The unit vector (256 values) that the generated embedding model gives voice `voice`.
std::vector<float> designed_voice_vector(std::size_t voice);

} // namespace tessaly::testing
