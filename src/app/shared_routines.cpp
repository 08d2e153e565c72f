#include "src/app/shared_routines.h"

#include "src/common/unicode_text.h"
#include "src/notes_store/listing.h"

namespace tessaly::app {

void show_main_window(shell::Shell &shell) {
  if (!shell.has_window("main")) return;
  (void)shell.show_window("main");
  (void)shell.focus_window("main");
}

void note_transcript_length(notes_store::NotesStore &notes, const MetricSink &sink,
                            std::string_view engine, const RecordedNote &recorded) {
  std::optional<notes_store::FullNote> note;
  {
    auto locked = notes.lock();
    if (auto loaded = notes_store::load_note(locked.db(), recorded.note_id))
      note = std::move(*loaded);
  }
  std::uint32_t words = 0;
  if (note) {
    for (const auto &line : note->segments)
      if (line.start_ms >= recorded.since_ms && line.text != "[Resumed]")
        words += static_cast<std::uint32_t>(text::count_words(line.text));
  }
  sink(engine, metric::NoteRecorded{
                   .duration_s = static_cast<double>(recorded.duration_ms) / 1000.0,
                   .words = words,
                   .source = recorded.quick_note ? NoteSource::QuickNote : NoteSource::Meeting,
                   .live_answers = recorded.live_answers,
               });
}

} // namespace tessaly::app
