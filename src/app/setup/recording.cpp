#include "src/app/setup/recording.h"

#include "src/app/note_finishing.h"
#include "src/app/recording_setup.h"
#include "src/app/setup/cloud.h"
#include "src/app/setup/finishing.h"
#include "src/recording/controller/controller.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/system_audio/system_audio.h"

namespace tessaly::app {

void start_recording_controller(const SetupContext &context, RecordingStart start) {
  AppHost &host = context.host;
  const auto &notes = start.notes;
  const auto &api = start.api;
  const auto &sink = start.sink;

  context.step("recording controller");
  auto [notes_tx, notes_rx] = make_channel<commands::NotesMsg>();
  auto live_notes = std::make_shared<commands::LiveNotes>();
  context.manage(std::make_shared<commands::NotesTx>(commands::NotesTx{notes_tx}));
  context.manage(live_notes);
  context.manage(std::make_shared<notes_mic::NotesMicSlot>(
      context.sound, notes_mic::MicKeeping{.notice = [this_host = &host](std::string_view text) {
        (void)this_host->emit(system_audio::kNoticeEvent, Json(text));
      }}));
  system_audio::SystemAudioOptions loopback;
  loopback.heard_marker = context.roaming / "system-audio-heard";
  auto system_sound = std::make_shared<system_audio::SystemAudio>(
      context.sound,
      [this_host = &host](std::string_view event, const Json &payload) {
        (void)this_host->emit(event, payload);
      },
      std::move(loopback));
  context.manage(system_sound);
  auto finisher =
      note_finisher(host, notes, api, start.dictionary, start.selection, live_notes, sink);
  host.own(notes::start_notes_controller(
      std::move(notes_rx),
      recorder_services(
          host,
          {.notes = notes,
           .live_notes = live_notes,
           .api = api,
           .voice_status = start.voice_status,
           .selection = start.selection,
           .models_dir = start.models_dir,
           .speech_models = start.speech_models,
           .dictionary = start.dictionary,
           .system_audio = system_sound,
           .audio = start.audio,
           .settings = start.settings,
           .sink = sink,
           .finisher = finisher,
           .finish = note_finish_services(
               host, {.notes = notes, .audio = start.audio, .finisher = finisher, .sink = sink})})));
  context.manage(notes);
  context.manage(finisher);
  context.manage(share_revoke_sweep(notes, api));
}

} // namespace tessaly::app
