// What a dictation press asks the capture side: whether its open microphone has gone stale
// (`on_audio_devices_changed`). The recording's system audio goes through its own loopback sink.
#pragma once

#include "src/devices/mic_choice.h"
#include "src/platform/audio.h"

#include <optional>
#include <string>

namespace tessaly::app {

struct StaleMic {
  std::string name;
  // "stream error", or "inputs changed: [..] -> [..]" / "pick changed: [..] -> [..]" with the
  // device lists at opening and now; none while the microphone is still the right one.
  std::optional<std::string> reason;
};
StaleMic on_audio_devices_changed(platform::AudioSystem &audio,
                                  const devices::mic_choice::MicPreferences &preferences,
                                  const devices::mic_choice::DictationMic &mic);

} // namespace tessaly::app
