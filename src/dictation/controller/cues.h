// The two short sounds that mark a dictation: a rising two-tone cue when recording starts and a
// falling one when a press ends. Built in memory as complete WAV files (44.1 kHz mono 16-bit),
// once per process, and played without waiting (src/platform/sound_player.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaly::dictation {

using WavBytes = std::vector<std::uint8_t>;

// The WAV file of one cue: 660 then 880 Hz when rising, 880 then 660 Hz otherwise.
WavBytes make_cue_sound(bool rising);

struct CueSounds {
  std::shared_ptr<const WavBytes> falling;
  std::shared_ptr<const WavBytes> rising;
};
// Both cues, built together on first use.
const CueSounds &cue_sounds();

} // namespace tessaly::dictation
