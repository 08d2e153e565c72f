// What setup wires of recording: the recording controller's channel and its sender, the live
// notes, the notes microphone slot, the system-audio capture, the note finisher, the
// controller's thread, and the notes store with the share-revoke sweep.
#pragma once

#include "src/app/placeholders.h"
#include "src/app/settings_store.h"
#include "src/app/setup/context.h"
#include "src/app/states.h"
#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/stt/shared_model.h"
#include "src/recognition/voice_model/setup.h"

#include <filesystem>
#include <memory>

namespace tessaly::app {

struct RecordingStart {
  std::shared_ptr<NotesStore> notes;
  std::shared_ptr<api::Api> api;
  std::shared_ptr<voice_model::VoiceModelStatus> voice_status;
  std::shared_ptr<stt::Selection> selection;
  std::filesystem::path models_dir;
  std::shared_ptr<stt::SpeechModelCache> speech_models; // shared with dictation
  std::shared_ptr<Dictionary> dictionary;
  std::shared_ptr<AudioStore> audio;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<MetricSink> sink;
};

// Step "recording controller".
void start_recording_controller(const SetupContext &context, RecordingStart start);

} // namespace tessaly::app
