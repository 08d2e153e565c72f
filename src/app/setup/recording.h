// What the recording controller is given of the application: the stores, the voice models'
// readiness and the shared speech model, the voice-activity model, the dictionary and voice
// language, the system-audio service, the recorded-audio folder, the length-limit setting,
// the metric sink and the note finisher. The setup routine builds it once and starts the
// controller's thread with it, beside the controller's channel and sender, the live notes, the
// notes microphone slot, the system-audio capture and the share-revoke sweep.
#pragma once

#include "src/app/app_host.h"
#include "src/app/settings_store.h"
#include "src/app/setup/context.h"
#include "src/app/states.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/finishing/cleanup/live.h"
#include "src/finishing/finalize/finalize.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/stt/shared_model.h"
#include "src/recognition/voice_model/voice_setup.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/stop.h"

#include <filesystem>
#include <memory>

namespace tessaly::app {

struct RecordingSetup {
  std::shared_ptr<store::NotesStore> notes;
  std::shared_ptr<recording::LiveNotes> live_notes;
  std::shared_ptr<recording::FinishSlots> finish_slots;
  std::shared_ptr<cloud::api::Api> api;
  std::shared_ptr<recognition::voice_model::VoiceModelStatus> voice_status;
  std::shared_ptr<recognition::stt::Selection> selection;
  std::filesystem::path models_dir;
  std::shared_ptr<recognition::stt::SpeechModelCache> speech_models; // shared with dictation
  std::shared_ptr<engine::Dictionary> dictionary;
  std::shared_ptr<recording::system_audio::SystemAudio> system_audio;
  std::shared_ptr<recording::audio_store::AudioStore> audio;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<cloud::MetricSink> sink;
  std::shared_ptr<finishing::Finisher> finisher;
  recording::FinishServices finish; // the note finisher's own services
  finishing::cleanup::CleanupTx cleanup{};
};

recording::RecorderServices recorder_services(AppHost &host, RecordingSetup setup);

// Step "recording controller": the live notes, the system-audio capture, the note finisher, the
// live cleanup and the finisher's services are made here into `setup` (the caller leaves them
// empty), then the controller's thread starts and the notes store is registered with the
// share-revoke sweep.
void start_recording_controller(const SetupContext &context, RecordingSetup setup);

} // namespace tessaly::app
