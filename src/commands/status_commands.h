// What the front end asks about recording on this system: whether the system's audio output
// can be recorded ("health_check", probed on the blocking pool) and whether a microphone
// permission can be asked for ("ask_mic_permission": never on this desktop). The recording side
// reads the power source through the `platform::PowerStatus` state and the process's memory
// through `tessaly::cloud::perf::process_memory_sample`.
#pragma once

#include "src/commands/call.h"
#include "src/platform/audio.h"

#include <string>

namespace tessaly::commands {

struct SystemAudioProbe {
  bool ok = false;
  bool verified = false;
  std::string permission;
};

// The system's audio is recorded from the default output's monitor, so it can be recorded
// exactly when the sound server lists an output.
SystemAudioProbe probe_system_audio(platform::AudioSystem *audio);

void health_check(CommandCall call);
void ask_mic_permission(CommandCall call);

} // namespace tessaly::commands
