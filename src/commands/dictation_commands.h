// The front end's dictation commands: the history's keeping rules, pasting a history entry,
// copying the text that could not be pasted, the dictation settings that go to the controller
// or to process-wide flags, the personal dictionary, and the voice and answer shortcuts. The
// controller's work is only handed over through `dictation::DictationTx`; none of these waits for
// it.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void set_dictation_history(CommandCall call);
void paste_dictation(CommandCall call);
void copy_unpasted(CommandCall call);

void set_polish_settings(CommandCall call);
void set_snippets(CommandCall call);
void set_dictation_style(CommandCall call);
void set_dictation_cues(CommandCall call);
void set_headset_mic(CommandCall call);
void set_dictation_builtin_mic(CommandCall call);
void set_show_bar_always(CommandCall call);

void get_dictionary(CommandCall call);
void set_dictionary(CommandCall call);
void add_dictionary_word(CommandCall call);

void set_voice_shortcuts(CommandCall call);
void voice_shortcuts_refused(CommandCall call);
void voice_shortcuts_in_force(CommandCall call);
void pause_voice_shortcuts(CommandCall call);
void set_answer_shortcuts(CommandCall call);

} // namespace tessaly::commands
