// The sound player on PulseAudio: one worker thread that plays each sound to its end on a
// playback stream of the default sink, then closes the stream.
#pragma once

#include "src/platform/sound_player.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaly::platform::linux_backend {

// `server` as for the sound system: none for the usual lookup.
std::shared_ptr<SoundPlayer> make_pulse_player(std::optional<std::string> server = std::nullopt);

} // namespace tessaly::platform::linux_backend
