// The commands that start, steer and stop a recording. Each sends one tessaly::recording::NotesMsg
// to the recording controller; the start, the stop and the quick note wait for its answer (as
// tasks), the others answer null at once and send even when nothing records. A closed controller is
// not reported by the steering commands; the waiting ones fail with the channel's text.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

inline constexpr std::string_view kClosedSend = "sending on a closed channel";
inline constexpr std::string_view kClosedReply = "channel closed";

void start_notes_recording(CommandCall call);
void stop_notes_recording(CommandCall call);
void toggle_quick_note(CommandCall call);
// Throws the running quick voice note away, as Esc does; anything else recording is left alone.
void discard_quick_note(CommandCall call);
void pause_notes_recording(CommandCall call);
void resume_notes_recording(CommandCall call);
void toggle_notes_mic_mute(CommandCall call);
void notes_mic_reopened(CommandCall call);
void keep_notes_recording(CommandCall call);
void keep_short_note(CommandCall call);
void live_answers_started(CommandCall call);
void log_notes_start(CommandCall call);

} // namespace tessaly::commands
