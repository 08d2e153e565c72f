// What setup wires of dictation: its event channel and the shared dictation flag, the clipboard
// and the voice bar's show-always choice, the personal dictionary, the sender that commands
// reach, the dictation and cloud settings sent to the controller, the voice and answer
// shortcuts, and the dictation controller with its paste side.
#pragma once

#include "src/app/settings.h"
#include "src/app/setup/context.h"
#include "src/app/setup/settings_and_folders.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/devices/output_endpoints.h"
#include "src/dictation/base/events.h"
#include "src/dictation/voice_bar/bar_choice.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/stt/shared_model.h"
#include "src/store/history/history.h"

#include <filesystem>
#include <memory>

namespace tessaly::app {

struct DictationInputs {
  Sender<dictation::DictationEvent> tx;
  Receiver<dictation::DictationEvent> rx; // the controller's, once it starts
  std::shared_ptr<dictation::ShowBarAlways> show_bar;
  std::shared_ptr<engine::Dictionary> dictionary;
};

// Steps "dictation channels", "clipboard and show-bar choice", "dictionary" and "dictation
// sender".
DictationInputs wire_dictation_inputs(const SetupContext &context, const StartupSettings &settings);

// Step "dictation and cloud settings": the settings that reach the dictation controller, the
// Cloud switch, the microphone choices and the microphone list.
void apply_dictation_and_cloud_settings(const SetupContext &context, const SettingsAtStart &read,
                                        cloud::api::Api &api,
                                        const Sender<dictation::DictationEvent> &tx);

struct DictationStart {
  DictationInputs inputs;
  std::shared_ptr<devices::system_audio::EndpointRestores> restores;
  std::filesystem::path models_dir;
  std::shared_ptr<recognition::stt::SpeechModelCache> speech_models; // shared with recording
  std::shared_ptr<recognition::stt::Selection> selection;
  std::shared_ptr<cloud::auth::AuthState> auth;
  std::shared_ptr<cloud::MetricSink> sink;
  std::shared_ptr<cloud::api::Api> api;
  std::shared_ptr<store::history::History> history;
};

// Steps "shortcuts" and "dictation controller".
void start_dictation_controller(const SetupContext &context, const StartupSettings &settings,
                                DictationStart start);

} // namespace tessaly::app
