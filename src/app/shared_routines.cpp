/*
 * Small helpers for the main window, the launch-at-login reply and the metric of a finished
 * recording. The metric path runs from note_transcript_length, which loads the note under the
 * store's lock, through count_transcript_words to the sink.
 */
#include "src/app/shared_routines.h"

#include "src/common/unicode_text.h"
#include "src/store/notes/listing.h"

namespace tessaly::app {

void show_main_window(shell::Shell &shell) {
  if (!shell.has_window("main")) return;
  (void)shell.show_window("main");
  (void)shell.focus_window("main");
}

// Adds to `start` the words of lines beginning at or after `since`, skipping lines that are
// exactly "[Resumed]". With since 5000 and start 10, a two-word line at 4000 is ignored and one at
// 6000 gives 12.
std::uint32_t count_transcript_words(std::int64_t since, std::uint32_t start,
                                     std::span<const store::NoteSegment> lines) {
  std::uint32_t words = start;
  for (const auto &line : lines)
    if (line.start_ms >= since && line.text != "[Resumed]")
      words += static_cast<std::uint32_t>(text::count_words(line.text));
  return words;
}

std::string_view launch_at_login_state_name(LaunchAtLoginState state) {
  switch (state) {
  case LaunchAtLoginState::On: return "on";
  case LaunchAtLoginState::Off: return "off";
  case LaunchAtLoginState::NeedsApproval: break;
  }
  return "needsApproval";
}

// Both outcomes are sent as JSON strings, so On resolves with "on" including its quotes.
void launch_at_login_state_to_json(const Result<LaunchAtLoginState, std::string> &result,
                                   commands::Reply &reply) {
  if (result)
    reply.resolve(Json(std::string(launch_at_login_state_name(*result))).dump());
  else
    reply.reject(Json(result.error()).dump());
}

void note_transcript_length(store::NotesStore &notes, const cloud::MetricSink &sink,
                            std::string_view engine, const RecordedNote &recorded) {
  std::optional<store::FullNote> note;
  {
    // The lock lasts only for this block; counting and the sink run after it is released. A note
    // that fails to load still reports, with 0 words.
    auto locked = notes.lock();
    if (auto loaded = store::load_note(locked.db(), recorded.note_id)) note = std::move(*loaded);
  }
  const std::uint32_t words =
      note ? count_transcript_words(recorded.since_ms, 0, note->segments) : 0;
  sink(engine, cloud::metric::NoteRecorded{
                   .duration_s = static_cast<double>(recorded.duration_ms) / 1000.0,
                   .words = words,
                   .source = recorded.quick_note ? cloud::NoteSource::QuickNote
                                                 : cloud::NoteSource::Meeting,
                   .live_answers = recorded.live_answers,
               });
}

} // namespace tessaly::app
