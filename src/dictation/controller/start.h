// Starting dictation for the desktop application: the controller thread on the real
// microphone, recogniser, detector, cue player and media muting, the voice bar on the shell
// with its watch thread and listeners. The setup routine calls it once and keeps what it
// answers for the life of the process; dropping it ends both threads.
#pragma once

#include "src/common/desktop_host.h"
#include "src/devices/output_endpoints.h"
#include "src/dictation/base/events.h"
#include "src/dictation/base/finish_hooks.h"
#include "src/dictation/controller/controller.h"
#include "src/platform/global_shortcuts.h"
#include "src/recognition/stt/shared_model.h"
#include "src/shell/shell.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tessaly::dictation {

struct DictationStartup {
  shell::Shell *shell = nullptr; // for the listeners, registered at once
  DesktopHost *host = nullptr;   // for everything later
  std::shared_ptr<platform::AudioSystem> audio;
  // The user's microphone pick and flags (the application's); none: defaults of its own.
  std::shared_ptr<devices::mic_choice::MicPreferences> mic_preferences;
  std::shared_ptr<devices::system_audio::EndpointRestores> restores;
  std::shared_ptr<platform::SoundPlayer> player;
  std::shared_ptr<platform::ThreadPriorities> priorities;
  std::shared_ptr<platform::ShortcutRegistrar> escape_registrar; // none: Esc is not claimed
  platform::PointerWatchMaker pointer_watch; // none: the bar's watch asks on a timer
  // Why an open microphone should be replaced, none while it is the right one.
  std::function<std::optional<std::string>(const devices::mic_choice::DictationMic &)>
      mic_stale_reason;
  std::filesystem::path models_dir;
  std::shared_ptr<recognition::stt::SpeechModelCache> speech_models; // none: one of its own
  std::optional<std::string> language;
  std::function<bool()> signed_in;
  MetricSinkFn metric_sink;
  std::function<void(const cloud::Metric &)> report_metric;
  std::shared_ptr<std::atomic<bool>> live;
  std::shared_ptr<std::atomic<bool>> block_flag;
  std::function<bool()> capture_live; // a meeting recording or a call is live
  bool show_bar_always = true;
  FinishHooks finish;
};

struct DictationRuntime {
  std::shared_ptr<recognition::stt::SpeechModelCache>
      speech_models; // first: it outlives the controller
  std::shared_ptr<VoiceBar> bar;
  std::shared_ptr<PressSignals> signals;
  std::shared_future<void> controller_done; // ready once the controller thread has returned
  std::jthread controller;
  std::jthread watch;
  std::jthread build_later; // builds the bar a second after start
};

std::unique_ptr<DictationRuntime> start_dictation(DictationStartup startup,
                                                  Sender<dictation::DictationEvent> sender,
                                                  Receiver<dictation::DictationEvent> receiver);

// The recogniser from the shared model cache (the one a recording uses too), and its release
// from that cache after the controller's idle unload.
void use_shared_models(ControllerDeps &deps, recognition::stt::SpeechModelCache &cache,
                       std::filesystem::path models_dir);

// The dictate shortcut's key-down marks the press pending and gives the controller thread its
// priority back before the press is sent (the voice bar's dictate button does the same).
void install_press_hooks(const std::shared_ptr<PressSignals> &signals);

// The controller's thread over `receiver` (the part of `start_dictation` without the shell).
void start_controller(DictationRuntime &runtime, ControllerDeps deps,
                      Receiver<dictation::DictationEvent> receiver);

// At the application's exit, before the outputs are put back: the controller is stopped, and
// ends a live press as it goes (media given back, microphone closed). Waits for that at most
// `bound`; false when the controller had not returned by then.
bool stop_dictation(DictationRuntime &runtime, std::chrono::milliseconds bound);

// The dictation microphone on `audio` as `preferences` choose it, its blocks sent to the
// controller as `MicAudio`.
MicOpener
dictation_mic_opener(std::shared_ptr<platform::AudioSystem> audio,
                     std::shared_ptr<const devices::mic_choice::MicPreferences> preferences,
                     Sender<dictation::DictationEvent> sender);
// The Silero detector from its model file, smoothed as dictation uses it.
VadLoader silero_vad_loader(std::filesystem::path model_file);

// One second after start, builds the bar's window unless it is there already, and shows the
// idle bar when it is always shown.
void show_voice_bar_later(VoiceBar &bar, std::stop_token stop);

// Claims (true) or gives back (false) the Esc key for the length of a press; a failure is
// logged and the press goes on without it.
void claim_escape(platform::ShortcutRegistrar &registrar, Sender<dictation::DictationEvent> sender,
                  bool claim);

} // namespace tessaly::dictation
