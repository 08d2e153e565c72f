// Small routines that several parts of the desktop application call: bringing the main window
// back with the focus, and the "note_recorded" measurement taken when a meeting recording ends.
// (The default title's clock form is `format_local_time` in src/common/local_time.h; finishing
// one note in the background is `spawn_note_finalize_task` of note finishing.)
#pragma once

#include "src/metrics/metric_sink.h"
#include "src/notes_store/store.h"
#include "src/shell/shell.h"

#include <cstdint>
#include <string_view>

namespace tessaly::app {

// Shows the "main" window and asks for the focus; a missing window or a refusal changes nothing.
void show_main_window(shell::Shell &shell);

struct RecordedNote {
  std::int64_t note_id = 0;
  std::int64_t since_ms = 0; // where this recording's part of the transcript starts
  bool quick_note = false;
  std::uint64_t duration_ms = 0;
  bool live_answers = false;
};

// The words of the note's lines from `since_ms` on ("[Resumed]" markers left out); a note that
// cannot be read counts none. The measurement is reported either way.
void note_transcript_length(notes_store::NotesStore &notes, const MetricSink &sink,
                            std::string_view engine, const RecordedNote &recorded);

} // namespace tessaly::app
