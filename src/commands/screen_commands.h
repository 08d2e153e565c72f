// The commands of the screen answer: answer_screen asks the cloud service about the screenshots
// the front end took and stores the answer with the note, streaming the text to the pages as
// "screen-answer" events; cancel_screen_answer stops the running one (it ends with
// "SCREEN_STOPPED" at its next check).
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void answer_screen(CommandCall call);
void cancel_screen_answer(CommandCall call);

} // namespace tessaly::commands
