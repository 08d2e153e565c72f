// Small routines that several parts of the desktop application call: bringing the main window
// back with the focus, the word count of a recording's transcript lines and the "note_recorded"
// measurement taken when a meeting recording ends, and the answer of the launch-at-login
// commands.
// (The default title's clock form is `format_local_time` in src/common/local_time.h; finishing
// one note in the background is `spawn_note_finalize_task` of note finishing.)
#pragma once

#include "src/cloud/metrics/metric_sink.h"
#include "src/commands/call.h"
#include "src/common/result.h"
#include "src/shell/shell.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::app {

// Shows the "main" window and asks for the focus; a missing window or a refusal changes nothing.
void show_main_window(shell::Shell &shell);

// `start` plus the words of the lines that start at or after `since`, in any order; a line of
// exactly "[Resumed]" marks where a paused recording went on and is no speech.
std::uint32_t count_transcript_words(std::int64_t since, std::uint32_t start,
                                     std::span<const store::NoteSegment> lines);

enum class LaunchAtLoginState { On = 0, Off = 1, NeedsApproval = 2 };

// "on", "off", "needsApproval".
std::string_view launch_at_login_state_name(LaunchAtLoginState state);

// The state as its JSON text, or the error passed on unchanged.
void launch_at_login_state_to_json(const Result<LaunchAtLoginState, std::string> &result,
                                   commands::Reply &reply);

struct RecordedNote {
  std::int64_t note_id = 0;
  std::int64_t since_ms = 0; // where this recording's part of the transcript starts
  bool quick_note = false;
  std::uint64_t duration_ms = 0;
  bool live_answers = false;
};

// The words of the note's lines from `since_ms` on ("[Resumed]" markers left out); a note that
// cannot be read counts none. The measurement is reported either way.
void note_transcript_length(store::NotesStore &notes, const cloud::MetricSink &sink,
                            std::string_view engine, const RecordedNote &recorded);

} // namespace tessaly::app
