// The commands that write a note's notes through the cloud service, export it, edit what a note
// draws on, and name its people. The work lives with note finishing and the notes store; these
// decode the camelCase arguments, run the checks that come first, and answer the front end.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void write_notes_with_cloud(CommandCall call);
void finalize_note(CommandCall call);
void process_queued_notes(CommandCall call);
void catch_up_note(CommandCall call);
void ask_note(CommandCall call);
void refresh_todo_focus(CommandCall call);
void rename_note(CommandCall call);
void save_note_thoughts(CommandCall call);
void note_markdown(CommandCall call);
void export_note_markdown(CommandCall call);

void edit_transcript_line(CommandCall call);
void add_note_people(CommandCall call);
void known_people(CommandCall call);
void get_participants(CommandCall call);
void rename_speakers(CommandCall call);

} // namespace tessaly::commands
