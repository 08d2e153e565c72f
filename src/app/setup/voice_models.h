// What setup wires of the voice models: the update and voice-model status cells, the download
// settings and the hardware class, the voice language with the chosen back-end (`Selection`),
// the preparation of the models on a thread of its own, and the "voice-status" events.
#pragma once

#include "src/app/setup/context.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/dictation/base/events.h"
#include "src/recognition/hardware.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/setup_wake.h"
#include "src/recognition/voice_model/voice_setup.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tessaly::app {

struct VoiceModelSettings {
  std::shared_ptr<recognition::voice_model::VoiceModelStatus> status;
  std::shared_ptr<recognition::voice_model::VoiceSetupFailure> failure;
  std::string public_key; // the updater's, which also signs the voice-model manifest
  std::filesystem::path models_dir;
  engine::HardwareClass hardware = engine::HardwareClass::CpuOnly;
  std::shared_ptr<recognition::stt::Selection> selection;
};

// Steps "update and voice-model status", "voice-model download settings" and "voice language
// and back-end".
VoiceModelSettings wire_voice_model_settings(const SetupContext &context);

// Step "register selection": answers whether the "stt-flag" file existed at start.
bool register_selection(const SetupContext &context,
                        std::shared_ptr<recognition::stt::Selection> selection);

struct VoiceSetupNeeds {
  Sender<dictation::DictationEvent> dictation_tx; // told which back-end is ready
  std::shared_ptr<recognition::voice_model::VoiceSetupWake> wake;
  bool stt_flag_existed = false;
  cloud::MetricReporter report;
  std::shared_ptr<recognition::voice_model::VerifiedModels>
      verified; // shared with the models' loader
};

// Step "voice-model preparation": runs until the application stops.
void run_voice_setup_until_stopped(const SetupContext &context, const VoiceModelSettings &voice,
                                   VoiceSetupNeeds with);

// Step "voice status": forwards each status change as "voice-status".
void forward_voice_status(const SetupContext &context,
                          std::shared_ptr<recognition::voice_model::VoiceModelStatus> status,
                          std::shared_ptr<const recognition::voice_model::VerifiedModels> verified);

} // namespace tessaly::app
