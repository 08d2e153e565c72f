// The recording controller's services, bound to the application's states.
#include "src/app/recording_setup.h"

#include "src/api/api.h"
#include "src/common/log.h"
#include "src/notes_store/delete.h"
#include "src/stt/shared_model.h"

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

Error recognition_error(const speech::TranscribeError &error) {
  return Error{speech::format_transcribe_error(error)};
}

} // namespace

// The closures hold their own copies of the handles in setup, so they do not depend on that
// argument after the return. The host is held by reference instead and must outlive the returned
// services.
notes::RecorderServices recorder_services(AppHost &host, RecordingSetup setup) {
  notes::RecorderServices services;
  services.emit = [&host](std::string_view event, const Json &payload) {
    (void)host.emit(event, payload);
  };
  services.emit_to = [&host](std::string_view window, std::string_view event, const Json &payload) {
    (void)host.emit_to(window, event, payload);
  };
  services.store = setup.notes;
  services.live_notes = setup.live_notes;
  services.cloud_on = [api = setup.api] { return api::cloud_enabled(*api); };
  // Status and selection are read at each call, so an engine chosen later counts without building
  // the services again.
  services.ready_engine = [status = setup.voice_status, selection = setup.selection] {
    return notes::ready_engine(status->get(), selection->engine->get());
  };
  // A failed load passes on only the formatted text of the TranscribeError; its kind is gone for
  // the caller.
  services.speech_model =
      [models = setup.models_dir](
          engine::Engine engine) -> Result<std::shared_ptr<engine::SpeechModel>> {
    auto model = stt::get_speech_model(engine, models, "engine_wait_notes");
    if (!model) return tl::unexpected(recognition_error(model.error()));
    return std::make_shared<stt::SharedSpeechModel>(std::move(*model));
  };
  // The path is joined once, here, but the file is loaded at each call: every caller owns a
  // detector of its own.
  services.load_vad =
      [file = setup.models_dir / "silero-vad-v4" /
              "silero_vad_v4.onnx"]() -> Result<std::unique_ptr<engine::SpeechDetector>> {
    auto vad = engine::load_vad(file);
    if (!vad) return tl::unexpected(recognition_error(vad.error()));
    return std::make_unique<engine::SmoothedVad>(std::move(*vad));
  };
  // The lambda returns by value, and the copy is made before the lock is released, so the caller
  // reads its words without holding the lock.
  services.dictionary_words = [dictionary = setup.dictionary] {
    std::lock_guard lock(dictionary->lock);
    return dictionary->entries;
  };
  services.language = [selection = setup.selection]() -> std::optional<std::string> {
    return stt::selected_language(*selection);
  };
  // Unlike the closures around it, control() runs right here, so setup.system_audio must not be
  // null.
  services.system_audio = setup.system_audio->control();
  services.audio = setup.audio;
  // The value goes on as raw Json, with neither type nor range checked; nullopt stands for
  // settings that are not there.
  services.max_recording_minutes = [settings = setup.settings]() -> std::optional<Json> {
    if (!settings) return std::nullopt;
    return settings->get("maxRecordingMinutes");
  };
  services.report_metric = [sink = setup.sink](engine::Engine engine, const Metric &metric) {
    if (sink) (*sink)(engine::engine_name(engine), metric);
  };
  services.finalize_recovered = [finisher = setup.finisher](std::int64_t note_id) {
    notes_finalize::spawn_note_finalize_task(finisher, note_id);
  };
  // Until the finishing of a stopped note lands in full, a stopped note is announced and its
  // notes are written as a note left unfinished would be.
  services.finish_note = [&host, finisher = setup.finisher](notes::StoppedRecording stopped) {
    // The note id is carried in streams; without one there is nothing to announce or finalize.
    if (!stopped.streams) return;
    const std::int64_t note_id = *stopped.streams;
    (void)host.emit("note-finished", Json(note_id));
    notes_finalize::spawn_note_finalize_task(finisher, note_id);
  };
  // The caller gets no result: a failed delete is only logged, and the rows may then remain.
  services.delete_note = [notes = setup.notes](std::int64_t note_id) {
    auto locked = notes->lock();
    if (auto deleted = notes_store::delete_note_rows(locked.db(), note_id, true); !deleted)
      logger.warn("notes: could not delete the discarded memo: {}", deleted.error().message);
  };
  return services;
}

} // namespace tessaly::app
