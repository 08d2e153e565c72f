// The setup routine: its steps in the order they run, each subsystem's wiring in a file of its
// own beside this one.
#include "src/app/setup/setup.h"

#include "src/app/setup/cloud.h"
#include "src/app/setup/context.h"
#include "src/app/setup/dictation.h"
#include "src/app/setup/last_run.h"
#include "src/app/setup/metrics.h"
#include "src/app/setup/recording.h"
#include "src/app/setup/settings_and_folders.h"
#include "src/app/setup/shell_windows.h"
#include "src/app/setup/stores.h"
#include "src/app/setup/voice_models.h"
#include "src/app/tray_menu.h"
#include "src/cloud/perf/perf.h"
#include "src/cloud/perf/samplers.h"
#include "src/common/log.h"
#include "src/dictation/base/events.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/platform/fake/fake_tray.h"
#include "src/recognition/hardware.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// The class as the start-up log writes it, which differs from its analytics name.
std::string_view hardware_log_name(engine::HardwareClass hardware) {
  // Only two classes return inside the switch; `CpuOnly`, like a value outside the enum, reaches
  // the last return.
  switch (hardware) {
  case engine::HardwareClass::AppleSilicon: return "AppleSilicon";
  case engine::HardwareClass::Gpu: return "Gpu";
  case engine::HardwareClass::CpuOnly: break;
  }
  return "CpuOnly";
}

// The first classification runs here, off the main thread; setup's own ask later waits for it.
void probe_hardware_on_start() {
  const auto began = std::chrono::steady_clock::now();
  const engine::HardwareClass hardware = recognition::hardware_class();
  logger.debug("startup: hardware probe {} took {}", hardware_log_name(hardware),
               format_duration(std::chrono::steady_clock::now() - began));
}

// One setup run.
struct Setup {
  Setup(shell::Shell &s, AppHost &h, const SetupOptions &o,
        std::shared_ptr<platform::AudioSystem> a)
      : context{.shell = s, .host = h, .options = o, .sound = std::move(a)} {}
  // Declared first because members are initialised in declaration order: `speech_models` below
  // reads both `context.options` and `verified_models`, so neither may move after it.
  SetupContext context;
  // What the models' loader and the voice setup share about the verified model files.
  std::shared_ptr<recognition::voice_model::VerifiedModels> verified_models =
      std::make_shared<recognition::voice_model::VerifiedModels>();
  // The one speech model that recording and dictation take turns on.
  std::shared_ptr<recognition::stt::SpeechModelCache> speech_models =
      recognition::stt::shared_speech_models(verified_models, context.options.speech_model_loader);

  Status run();
};

Status Setup::run() {
  SetupContext &c = context;
  c.step("start instant");
  const auto started = std::chrono::steady_clock::now();
  c.step("hardware probe");
  // Started ahead of the settings and folder work so that the probe overlaps it. The host owns the
  // thread, so this function doesn't join it.
  c.host.own(std::thread(probe_hardware_on_start));

  // Has to come before the other steps that use the roaming folder, since it resolves `c.roaming`.
  // The result stays alive for the whole function, which the `settings` reference below relies on.
  const SettingsAtStart read = open_settings(c);
  const StartupSettings &settings = read.settings;
  apply_window_settings(c, settings);
  prepare_data_folders(c);
  const CloudAccount cloud = wire_sign_in_and_cloud(c, read.store);
  const VoiceModelSettings voice = wire_voice_model_settings(c);
  const MetricWiring metrics = wire_metric_sink(c, voice.hardware, voice.selection, cloud.auth);
  // Needs the roaming folder from `open_settings`, and the selection and hardware class from the
  // voice model settings, whose names go into the running marker.
  const LastRun last_run = recover_from_last_run(c, *voice.selection, voice.hardware);
  // Follows the metric sink because the hook calls `metrics.report`; a panic in the steps before
  // this one does not go through the hook.
  install_panic_hook(c, metrics.report);
  const bool stt_flag_existed = register_selection(c, voice.selection);
  c.manage(verified_models);

  DictationInputs dictation = wire_dictation_inputs(c, settings);
  // The sender and the dictionary are copied out here because `dictation` is moved into the
  // dictation controller below, while later steps still need both: the history store, the voice
  // setup and the recording controller.
  const Sender<dictation::DictationEvent> dictation_tx = dictation.tx;
  const std::shared_ptr<engine::Dictionary> dictionary = dictation.dictionary;
  apply_dictation_and_cloud_settings(c, read, *cloud.api, dictation_tx);
  // Filled by the history, knowledge and notes stores in turn, then moved into
  // `join_store_openers_later`. A further store that adds an opener has to be opened before that
  // call, or its opener is not joined there.
  std::vector<StoreOpener> openers;
  auto history = open_history_store(c, openers, settings.history, dictation_tx);
  open_knowledge_store(c, openers, voice.models_dir);
  // Takes over `dictation` and `history` by move, so neither may be used after this call. The
  // restores have already put back what a crashed run left, since `recover_from_last_run` did that
  // before returning them.
  start_dictation_controller(c, settings,
                             {.inputs = std::move(dictation),
                              .restores = last_run.restores,
                              .models_dir = voice.models_dir,
                              .speech_models = speech_models,
                              .selection = voice.selection,
                              .auth = cloud.auth,
                              .sink = metrics.sink,
                              .api = cloud.api,
                              .history = std::move(history)});
  run_voice_setup_until_stopped(c, voice,
                                {.dictation_tx = dictation_tx,
                                 .wake = cloud.voice_setup_wake,
                                 .stt_flag_existed = stt_flag_existed,
                                 .report = metrics.report,
                                 .verified = verified_models});

  auto notes = open_notes_store(c, openers);
  join_store_openers_later(c, std::move(openers),
                           LaunchReport{last_run.launch_metrics, voice.selection});
  auto audio = register_audio_store(c, settings.keep_audio);
  // The empty fields, and `cleanup`, which is left to its default, are filled by
  // `start_recording_controller` before it builds the services. That order matters:
  // `recorder_services` dereferences `system_audio` straight away, so it can't be called with this
  // value as it stands.
  start_recording_controller(c, {.notes = std::move(notes),
                                 .live_notes = {},
                                 .finish_slots = {},
                                 .api = cloud.api,
                                 .voice_status = voice.status,
                                 .selection = voice.selection,
                                 .models_dir = voice.models_dir,
                                 .speech_models = speech_models,
                                 .dictionary = dictionary,
                                 .system_audio = {},
                                 .audio = std::move(audio),
                                 .settings = read.store,
                                 .sink = metrics.sink,
                                 .finisher = {},
                                 .finish = {}});
  register_quit_flow_and_power_status(c);

  forward_voice_status(c, voice.status, verified_models);
  listen_for_overlays(c);
  c.step("show bar always");
  logger.debug("startup: voice bar always shown: {}", settings.show_bar_always);
  // The one step whose failure makes `run` return an error. The dictation and recording
  // controllers have been started by then, and the start links and the timing marks below are
  // skipped.
  if (auto built = build_the_tray(c); !built) return built;
  take_start_links(c);

  c.step("setup timing");
  // Counted from the top of `run`, so the tray and the start links are included but the desktop
  // services, registered earlier in `setup_app`, are not.
  logger.debug("startup: setup returned after {}",
               format_duration(std::chrono::steady_clock::now() - started));
  cloud::perf::log_perf_mark("launch_setup_end");

  c.step("idle sampler");
  // Only the variable's presence counts: `TESSALY_PERF_IDLE=0` or an empty value starts the
  // sampler too.
  if (std::getenv("TESSALY_PERF_IDLE") != nullptr)
    c.host.own(std::jthread(cloud::perf::sample_idle_perf));
  c.step("return");
  return {};
}

} // namespace

Status build_tray_placeholder(AppHost &host) {
  // Goes through the same `build_tray` as a real tray, but the factory ignores the shade and the
  // events it is given and returns a fake, and the shade is white whatever the colour scheme.
  return build_tray(
      host,
      [](platform::TrayShade, platform::TrayEvents) -> Result<std::shared_ptr<platform::Tray>> {
        return std::make_shared<platform::fake::FakeTray>();
      },
      [](platform::ColorScheme) { return platform::TrayShade::White; });
}

Status setup_app(shell::Shell &shell, AppHost &host, const SetupOptions &options) {
  host.bind(shell);
  auto audio = register_desktop_services(host, options);
  // Lives only for this call. What has to outlast setup must be registered through `manage`, owned
  // by the host or held by something that is, as the shared pointers handed to the controllers
  // are.
  Setup setup(shell, host, options, std::move(audio));
  return setup.run();
}

} // namespace tessaly::app
