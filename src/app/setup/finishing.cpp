#include "src/app/setup/finishing.h"

#include "src/finishing/finalize/cleanup_pass.h"
#include "src/finishing/finalize/title.h"

namespace tessaly::app {

std::shared_ptr<notes_finalize::Finisher>
note_finisher(AppHost &host, std::shared_ptr<NotesStore> notes, std::shared_ptr<api::Api> api,
              std::shared_ptr<Dictionary> dictionary, std::shared_ptr<stt::Selection> selection,
              std::shared_ptr<commands::LiveNotes> live, std::shared_ptr<MetricSink> sink) {
  auto finisher = std::make_shared<notes_finalize::Finisher>();
  finisher->store = std::move(notes);
  finisher->api = std::move(api);
  finisher->emit = [&host](std::string_view event, std::int64_t note_id) {
    (void)host.emit(event, Json(note_id));
  };
  finisher->dictionary_words = [dictionary = std::move(dictionary)] {
    return engine::dictionary_words(*dictionary);
  };
  finisher->metrics = std::move(sink);
  finisher->clean_lines = [store = finisher->store](const notes_finalize::CloudCall &call,
                                                    std::int64_t note_id,
                                                    const std::vector<std::string> &entries) {
    return notes_finalize::clean_note_lines(*store, call, note_id, entries);
  };
  finisher->is_recording = [live = std::move(live)](std::int64_t note_id) {
    return commands::is_live_note(*live, note_id);
  };
  finisher->language = [selection = std::move(selection)] {
    return notes_finalize::note_language(selection->voice_language_path,
                                         selection->system_language);
  };
  return finisher;
}

} // namespace tessaly::app
