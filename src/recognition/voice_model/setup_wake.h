// The voice-model setup's wake-up, which the command "retry_voice_setup" gives.
#pragma once

#include "src/recognition/voice_model/wait_hub.h"

#include <memory>

namespace tessaly::recognition::voice_model {

struct VoiceSetupWake {
  std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();
};

} // namespace tessaly::recognition::voice_model
