// The microphone commands: which device meeting recording or dictation would use, the user's
// pick, whether anything captures audio now, what the system allows, and the recording
// microphone's open, reopen, check and close. The device work of the recording microphone runs
// on the blocking pool; the rest answers at once on the calling thread.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void mic_in_use(CommandCall call);
void dictation_mic_in_use(CommandCall call);
void set_mic_pick(CommandCall call);
void capture_live(CommandCall call);
void mic_permission(CommandCall call);
void accessibility_status(CommandCall call);

void open_notes_mic(CommandCall call);
void reopen_notes_mic(CommandCall call);
void check_mic(CommandCall call);
void close_notes_mic(CommandCall call);

} // namespace tessaly::commands
