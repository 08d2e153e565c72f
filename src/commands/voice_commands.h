// The voice-model and voice-language commands. The front end follows the background
// preparation of the voice models with "get_voice_status" and "get_voice_progress" (besides the
// event "voice-status") and restarts a failed one with "retry_voice_setup"; "set_voice_language"
// and "set_stt_flag" change the choice of recognition back-end, which the preparation follows.
// All are answered at once on the calling thread.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void get_voice_status(CommandCall call);
void get_voice_progress(CommandCall call);
void get_voice_failure(CommandCall call);
void retry_voice_setup(CommandCall call);
void set_voice_language(CommandCall call);
void set_stt_flag(CommandCall call);

} // namespace tessaly::commands
