// The setup routine's steps, numbered as they run. Steps whose subsystem has not landed keep
// their place in the order and do the least their state needs (see placeholders.h). The
// process-wide hooks it installs (metric reporter, panic hook) hold the application's states
// weakly, since the handle that owns them may go first.
#include "src/app/setup.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/dictation/controller/events.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/recognition/hardware.h"

#include "src/app/capture_callbacks.h"
#include "src/app/data_files.h"
#include "src/app/launch_files.h"
#include "src/app/note_finishing.h"
#include "src/app/overlays.h"
#include "src/app/placeholders.h"
#include "src/app/quit_flow.h"
#include "src/app/recording_setup.h"
#include "src/app/run_events.h"
#include "src/app/settings.h"
#include "src/app/settings_store.h"
#include "src/app/shared_routines.h"
#include "src/app/states.h"
#include "src/app/store_plugin.h"
#include "src/app/tray.h"
#include "src/app/word_count.h"
#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/cloud/perf/perf.h"
#include "src/cloud/perf/samplers.h"
#include "src/commands/windows.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/paths.h"
#include "src/common/thread_pool.h"
#include "src/dictation/controller/history_write.h"
#include "src/dictation/controller/start.h"
#include "src/dictation/paste/desktop_paster.h"
#include "src/dictation/paste/paste.h"
#include "src/dictation/polish_changes/polish_changes.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/dictation/voice_bar/bar_choice.h"
#include "src/engine/text/tuning.h"
#include "src/finishing/finalize/cleanup_pass.h"
#include "src/finishing/finalize/finalize.h"
#include "src/finishing/finalize/title.h"
#include "src/platform/fake/fake_tray.h"
#include "src/platform/linux/gtk_clipboard.h"
#include "src/platform/linux/gtk_dialogs.h"
#include "src/platform/linux/libnotify_notifier.h"
#include "src/platform/linux/power_supply.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/pulse_player.h"
#include "src/platform/linux/thread_priority.h"
#include "src/platform/linux/x11_hotkeys.h"
#include "src/platform/linux/x11_pointer_watch.h"
#include "src/platform/linux/xdg_autostart.h"
#include "src/platform/linux/xdg_opener.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/setup.h"
#include "src/recognition/voice_model/setup_wake.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/controller.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/mic_choice/mic_choice.h"
#include "src/recording/mic_choice/mic_directory.h"
#include "src/recording/system_audio/output_endpoints.h"
#include "src/recording/system_audio/system_audio.h"
#include "src/store/history/history.h"
#include "src/store/notes/share_revoke.h"
#include "src/store/notes/share_revoke_sweep.h"
#include "src/store/search/knowledge_db.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tessaly::app {
namespace {

// `setup_app` binds the host to the shell, registers the desktop services and lets one `Setup`
// object run the steps in order. Each step leaves its result in the host's states, where commands
// and later callbacks find it by type. Lengthy work goes to threads handed to `host.own`, so the
// steps themselves go on. Settings for dictation travel as events on a channel made early; the
// controller takes the receiving end once the history store and the shortcuts exist. The databases
// likewise begin in memory while their files are opened through openers joined on another thread.
constexpr Logger logger{"brevant_desktop"};

// Gives one member for each context, with null where no style was chosen. For example,
// `VeryCasual` at index 0 and nothing elsewhere gives "messages": "veryCasual" and null for the
// other three.
Json styles_json(const DictationStyles &styles) {
  // Indexed by the enum's value (Formal 0, Casual 1, VeryCasual 2), so the names must keep the
  // order of `DictationStyle`.
  constexpr std::array<std::string_view, 3> kNames = {"formal", "casual", "veryCasual"};
  Json out = Json::object();
  for (std::size_t i = 0; i < styles.size(); ++i)
    out[std::string(kStyleContexts[i])] =
        styles[i] ? Json(kNames[static_cast<std::size_t>(*styles[i])]) : Json(nullptr);
  return out;
}

// An empty list gives an empty array, not null, so a user who removed the last snippet still has
// that sent to the controller.
Json snippets_json(const std::vector<Snippet> &snippets) {
  Json out = Json::array();
  for (const Snippet &s : snippets)
    out.push_back({{"trigger", s.trigger}, {"text", s.text}});
  return out;
}

// The class as the start-up log writes it, which differs from its analytics name.
std::string_view hardware_log_name(engine::HardwareClass hardware) {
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
  const engine::HardwareClass hardware = engine::hardware_class();
  logger.debug("startup: hardware probe {} took {}", hardware_log_name(hardware),
               format_duration(std::chrono::steady_clock::now() - began));
}

// Forwards each status change as "voice-status" until the handle goes: stopping closes the
// status cell, which ends the forwarding. The reader is made now, so a change that comes
// before the thread runs is still sent.
std::jthread start_voice_status_events(AppHost &host,
                                       std::shared_ptr<voice_model::VoiceModelStatus> status) {
  auto reader = std::make_unique<voice_model::WatchReader<std::uint8_t>>(status);
  return std::jthread(
      [&host, status = std::move(status), reader = std::move(reader)](std::stop_token stop) {
        // The callback runs on the thread that asks for the stop, or right here if the stop came
        // first. Without it the loop below would go on waiting for a status change and the join
        // would hang.
        const std::stop_callback close_on_stop(stop, [&status] { status->close(); });
        voice_model::emit_voice_status(*reader, [&host](std::string_view event,
                                                        const std::string &payload) {
          // Parsed without exceptions: a malformed payload gives a discarded value instead of
          // ending the thread, and the log line then shows the raw text.
          const Json status = Json::parse(payload, nullptr, false);
          logger.info("voice: status {}", status.is_string() ? status.get<std::string>() : payload);
          (void)host.emit(event, status);
        });
      });
}

// The settings' "appearance" as the shell's theme.
shell::Theme shell_theme(Appearance appearance) {
  switch (appearance) {
  case Appearance::Light: return shell::Theme::Light;
  case Appearance::Dark: return shell::Theme::Dark;
  case Appearance::System: break;
  }
  return shell::Theme::System;
}

// A failure is only logged, since the application works with or without the entry.
void show_main_in_taskbar(shell::Shell &shell, bool shown) {
  if (auto set = shell.set_taskbar_entry("main", shown); !set)
    logger.warn("window: could not {} the taskbar entry: {}", shown ? "show" : "hide",
                set.error().message);
}

// The minisign key of the configuration's updater section, which also signs the voice-model
// manifest; empty when the section or the key is missing or not a text.
std::string updater_public_key(const config::AppConfiguration &configuration) {
  const auto updater = configuration.plugins.find("updater");
  if (updater == configuration.plugins.end() || !updater->is_object()) return {};
  const auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return {};
  return key->get<std::string>();
}

// Runs the voice setup driver until the application stops: stopping closes the back-end cell,
// which ends the driver (a download in progress stops where it stands).
std::jthread start_voice_model_setup(voice_model::VoiceSetupInputs inputs) {
  return std::jthread([inputs = std::move(inputs)](std::stop_token stop) mutable {
    // Copied out before `inputs` is moved into the driver, so that the stop callback still has the
    // cell to close.
    const auto engine = inputs.engine;
    const std::stop_callback close_on_stop(stop, [&engine] { engine->close(); });
    voice_model::run_voice_setup(std::move(inputs));
  });
}

// The list the dispatcher's "list_mics" answers from.
std::shared_ptr<mic_choice::MicDirectory>
mic_directory(std::shared_ptr<platform::AudioSystem> audio) {
  // Each call of `enumerate` asks the audio system again and nothing is kept between calls, so a
  // device plugged in later is in the next answer. The closure shares ownership of the audio
  // system.
  return std::make_shared<mic_choice::MicDirectory>(
      mic_choice::MicDirectory{.enumerate = [audio = std::move(audio)] {
        std::vector<mic_choice::MicDevice> devices;
        for (const auto &device : mic_choice::enumerate_mics(*audio))
          devices.push_back({.name = device.name,
                             .is_default = device.is_default,
                             .transport = static_cast<int>(device.transport)});
        return devices;
      }});
}

// Hands a metric to the sink with the back-end in use. The process-wide hooks hold it, so it
// holds the sink and the choice weakly: the handle that owns them may go first.
MetricReporter weak_metric_reporter(const std::shared_ptr<MetricSink> &sink,
                                    const std::shared_ptr<stt::Selection> &selection) {
  return [weak_sink = std::weak_ptr<MetricSink>(sink),
          weak_selection = std::weak_ptr<stt::Selection>(selection)](const Metric &metric) {
    auto live_sink = weak_sink.lock();
    auto live_selection = weak_selection.lock();
    // Once either is gone the metric is dropped. The two locked pointers keep both alive until the
    // call below returns.
    if (!live_sink || !live_selection) return;
    (*live_sink)(voice_model::engine_model_name(live_selection->engine->get()), metric);
  };
}

// Puts back the panic hook that setup replaced, when the application's states go.
struct PanicHookRestore {
  // Shared with the hook that setup installs, which calls the same previous hook while it is in
  // place. Copying is deleted because the destructor of a copy would put the old hook back too
  // early.
  std::shared_ptr<PanicHook> previous;
  PanicHookRestore(const PanicHookRestore &) = delete;
  PanicHookRestore &operator=(const PanicHookRestore &) = delete;
  explicit PanicHookRestore(std::shared_ptr<PanicHook> p) : previous(std::move(p)) {}
  ~PanicHookRestore() { set_panic_hook(*previous); }
};

// Revokes the shares of deleted notes at the cloud service as the signed-in user.
std::shared_ptr<notes_store::ShareRevoker> share_revoker(const std::shared_ptr<api::Api> &api) {
  // The base address is taken once, but the token is asked for at each revocation, so a later
  // sign-in or sign-out counts. No token, whether because no provider is set or because the
  // provider failed, comes out as `nullopt`. The closure keeps the client alive.
  return std::make_shared<notes_store::HttpShareRevoker>(api->base_address,
                                                         [api]() -> std::optional<std::string> {
                                                           if (!api->access_token)
                                                             return std::nullopt;
                                                           auto token = api->access_token();
                                                           if (!token) return std::nullopt;
                                                           return *token;
                                                         });
}

// Note finishing reaches the store, the cloud client, the dictionary and the voice language
// through this one state.
std::shared_ptr<notes_finalize::Finisher>
note_finisher(AppHost &host, std::shared_ptr<NotesStore> notes, std::shared_ptr<api::Api> api,
              std::shared_ptr<engine::Dictionary> dictionary,
              std::shared_ptr<stt::Selection> selection, std::shared_ptr<notes::LiveNotes> live,
              std::shared_ptr<MetricSink> sink) {
  auto finisher = std::make_shared<notes_finalize::Finisher>();
  finisher->store = std::move(notes);
  finisher->api = std::move(api);
  // The host is held by reference, so it has to outlive the finisher; the other closures here own
  // what they use.
  finisher->emit = [&host](std::string_view event, std::int64_t note_id) {
    (void)host.emit(event, Json(note_id));
  };
  // The words are asked for at each call, not copied here, so entries added after the start take
  // part in finishing too.
  finisher->dictionary_words = [dictionary = std::move(dictionary)] {
    return engine::dictionary_words(*dictionary);
  };
  finisher->metrics = std::move(sink);
  // Taken from `finisher->store` because `notes` was moved from above. The closure holds the store
  // and not the finisher, which would otherwise own itself and not be freed.
  finisher->clean_lines = [store = finisher->store](const notes_finalize::CloudCall &call,
                                                    std::int64_t note_id,
                                                    const std::vector<std::string> &entries) {
    return notes_finalize::clean_note_lines(*store, call, note_id, entries);
  };
  finisher->is_recording = [live = std::move(live)](std::int64_t note_id) {
    return notes::is_live_note(*live, note_id);
  };
  // The language is worked out anew at each call from the saved choice's path and the system
  // language, so a change made while the application runs is followed.
  finisher->language = [selection = std::move(selection)] {
    return notes_finalize::note_language(selection->voice_language_path,
                                         selection->system_language);
  };
  return finisher;
}

// The sweep withdraws the shares of deleted notes with the signed-in user's token; signed out,
// nothing can be withdrawn and the queue waits.
std::shared_ptr<notes_store::ShareRevokeSweep> share_revoke_sweep(std::shared_ptr<NotesStore> notes,
                                                                  std::shared_ptr<api::Api> api) {
  auto revoker = std::make_shared<notes_store::HttpShareRevoker>(
      api->base_address, [api]() -> std::optional<std::string> {
        if (!api->access_token) return std::nullopt;
        auto token = api->access_token();
        if (!token) return std::nullopt;
        return *token;
      });
  return std::make_shared<notes_store::ShareRevokeSweep>(notes_store::ShareRevokeSweep{
      .spawn = [notes = std::move(notes), revoker = std::move(revoker)] {
        // Runs on the shared pool, so the caller does not wait for the cloud service. The task
        // gets its own copies of both pointers and can outlast the `ShareRevokeSweep` that spawned
        // it.
        runtime_pool().spawn(
            [notes, revoker] { notes_store::sweep_share_revokes(*notes, *revoker); });
      }});
}

// For folders that setup cannot do without: a failure becomes an exception with the fixed text,
// and the folder's own error is dropped.
std::filesystem::path resolve(Result<std::filesystem::path> folder, const char *panic) {
  if (!folder) throw std::runtime_error(panic);
  return *folder;
}

// One setup run's working values.
struct Setup {
  // The shell, the host and the options are held by reference and the object lives only as long as
  // the call of `setup_app`. Closures and threads made in `run` therefore capture the host itself
  // or copies of the shared pointers, not `this`; a captured `this` would dangle once setup
  // returns.
  Setup(shell::Shell &s, AppHost &h, const SetupOptions &o,
        std::shared_ptr<platform::AudioSystem> a)
      : shell(s), host(h), options(o), sound(std::move(a)) {}
  shell::Shell &shell;
  AppHost &host;
  const SetupOptions &options;
  std::shared_ptr<platform::AudioSystem> sound;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool unreadable = false;
  // Stays null when the file could not be opened. The settings functions take it as a raw pointer
  // and accept that.
  std::shared_ptr<SettingsStore> store;
  std::filesystem::path roaming, local;
  std::shared_ptr<api::Api> api;
  std::shared_ptr<auth::AuthState> auth;
  std::shared_ptr<system_audio::EndpointRestores> restores;
  engine::HardwareClass hardware = engine::HardwareClass::CpuOnly;
  std::shared_ptr<stt::Selection> selection;
  std::shared_ptr<voice_model::VoiceSetupWake> voice_setup_wake =
      std::make_shared<voice_model::VoiceSetupWake>();
  std::shared_ptr<voice_model::VoiceModelStatus> voice_status;
  std::shared_ptr<voice_model::ReadyEngine> ready_engine;
  std::filesystem::path models_dir;
  // The one speech model that recording and dictation take turns on.
  std::shared_ptr<stt::SpeechModelCache> speech_models =
      stt::shared_speech_models(options.speech_model_loader);
  std::string public_key;
  bool stt_flag_existed = false;
  std::shared_ptr<MetricSink> sink;
  MetricReporter report; // into `sink`, with the back-end in use
  std::shared_ptr<LaunchMetrics> launch_metrics;
  // Empty until the channel is made, then moved out once, when the controller starts.
  std::optional<Receiver<dictation::DictationEvent>> dictation_rx;
  Sender<dictation::DictationEvent> dictation_tx;
  // Filled by the history, knowledge and notes steps, then moved as a whole into the joining
  // thread.
  std::vector<StoreOpener> openers;

  void step(std::string_view name) { host.record_step(std::string(name)); }
  // The state is registered under the static type `T`. To be found by its interface, an object has
  // to be passed as a pointer to that interface, as the knowledge base and the power status are
  // below.
  template <class T> void manage(std::shared_ptr<T> state) { host.states().manage(state); }
  void send(dictation::DictationEvent event) { (void)dictation_tx.send(std::move(event)); }
  // Needs both folders, so it can be used only after the "data folders" step has set `local`; the
  // same holds for `audio_folder`.
  std::filesystem::path data_file(std::string_view name) const {
    return data_file_folder(roaming, local, name) / std::string(name);
  }
  std::filesystem::path audio_folder() const { return local / "audio"; }

  Status run();
};

// Fails in two ways: an unresolved folder, a cloud client that cannot be made or an in-memory
// database that does not open throws, while a tray that cannot be built returns its error. Other
// troubles, such as a settings file that does not open, are logged or ignored and the steps go on.
// Some steps record only their name, which keeps the recorded order whole.
Status Setup::run() {
  step("start instant");
  step("hardware probe");
  host.own(std::thread(probe_hardware_on_start));

  step("settings check");
  roaming = resolve(roaming_data_dir(), "failed to resolve app data dir");
  // Asked before the store is opened and kept for the two decisions that may write to the file, so
  // a file that exists but cannot be read is not taken for a first launch.
  unreadable = settings_unreadable(roaming);

  step("settings store");
  // Through the store plugin, so the pages and the native side share one copy of the file.
  if (auto opened = open_settings_store(host.states())) {
    store = *opened;
    manage(store);
  } else {
    logger.warn("settings: {}", opened.error().message);
  }
  // Has to come before the read below: on a first launch the store is empty, "appearance" becomes
  // "light" here, and `settings.appearance` then reads Light. In the other order the first window
  // would follow the system theme.
  apply_first_launch_default(unreadable, store.get());
  // A snapshot for the rest of setup; an edit made to the store after this line does not change
  // it.
  const StartupSettings settings = read_startup_settings(store.get());

  step("theme");
  shell.set_theme(shell_theme(settings.appearance));
  step("taskbar entry");
  show_main_in_taskbar(shell, settings.show_in_dock);

  step("data folders");
  local = resolve(local_data_dir(), "failed to resolve app local data dir");
  std::error_code ignored;
  // A failure does not stop setup; the error code is there to keep the call from throwing.
  std::filesystem::create_directories(local, ignored);

  step("data-file move");
  // Runs once both folders are known and before the sign-in, dictionary and database steps ask
  // where their files are. Moved later, a file could change its place after one of them had opened
  // it.
  move_data_files(roaming, local);

  step("sign-in and cloud client");
  manage(voice_setup_wake);
  auto client = api::new_api();
  if (!client) throw std::runtime_error(client.error().message);
  api = std::make_shared<api::Api>(std::move(*client));
  {
    auto account = options.account;
    account.tokens_folder = data_file_folder(roaming, local, "auth_tokens.json");
    // The dictation controller's sender is registered later in this routine; look it up then.
    account.system_resumed = [&host = host] {
      // Until the "dictation sender" step has run there is no such state, and a resume from sleep
      // is simply dropped.
      if (const auto tx = host.states().try_state<dictation::DictationTx>())
        (void)tx->sender.send(dictation::dictation_event::WarmUp{});
    };
    // The uses below allow for a null result: the user then counts as signed out, and no thread is
    // started to load a saved sign-in.
    auth = register_account(shell, host, api, store, std::move(account));
  }
  manage(api);
  manage<notes_store::ShareRevoker>(share_revoker(api));

  step("update and voice-model status");
  manage(std::make_shared<PendingUpdate>());
  voice_status = std::make_shared<voice_model::VoiceModelStatus>();
  manage(voice_status);

  step("voice-model download settings");
  public_key = updater_public_key(shell.context().configuration);
  models_dir = resolve(voice_model::voice_models_dir(), "failed to resolve app local data dir");
  hardware = engine::hardware_class();

  step("voice language and back-end");
  // Reads "stt-flag" and "voice-language" and puts the chosen back-end into its watched cell.
  selection = stt::load_selection(roaming, hardware,
                                  stt::system_language_from(stt::preferred_display_language()));
  step("selection");

  step("metric sink");
  sink = std::make_shared<MetricSink>(
      std::string(engine::hardware_class_name(hardware)),
      [this_host = &host](std::string_view event, std::string_view payload) {
        // Tells the sink whether the host accepted the event. The payload is parsed without
        // exceptions, so a bad one does not throw into the code that reported the metric.
        return this_host->emit(event, Json::parse(payload, nullptr, false)).has_value();
      });
  manage(sink);
  report = weak_metric_reporter(sink, selection);
  // Makes the reporter process-wide, so `report_metric` reaches this sink from code that was not
  // given one. It comes after the selection is loaded because each metric carries the name of the
  // back-end in use.
  set_metric_reporter(report);

  step("roaming folder");
  // The record of muted outputs and the running marker used in the next steps are in this folder.
  std::filesystem::create_directories(roaming, ignored);
  step("muted outputs");
  // Only a record left by a run that died makes this talk to the sound server.
  restores = std::make_shared<system_audio::EndpointRestores>(
      sound, roaming / std::string(system_audio::kEndpointMarkerFile));
  // Done before dictation gets `restores` below, so outputs left muted by an earlier run are put
  // back before this run can add its own.
  restores->restore_after_crash();
  manage(restores);
  step("running marker");
  // The marker names the back-end and the hardware class, so both must be settled by now. When an
  // event about the previous run comes back, it becomes the first entry of the launch metrics.
  auto crash =
      take_running_marker(roaming, voice_model::engine_model_name(selection->engine->get()),
                          engine::hardware_class_name(hardware));
  step("launch metrics");
  std::vector<AnalyticsEvent> previous_run;
  if (crash) previous_run.push_back(std::move(*crash));
  launch_metrics = std::make_shared<LaunchMetrics>(std::move(previous_run));
  manage(launch_metrics);
  step("panic hook");
  // Reports the "panic" metric, then hands the panic on to the hook that was in place.
  auto previous_hook = std::make_shared<PanicHook>();
  *previous_hook = set_panic_hook([report = report, previous_hook](const PanicReport &panic) {
    // The hook captures `previous_hook` while it is still an empty box, and the value returned by
    // `set_panic_hook` fills it, because the old hook is known only once the new one is in place.
    // If there was none, `log_panic` writes the report.
    report(metric::Panic{});
    if (*previous_hook)
      (*previous_hook)(panic);
    else
      log_panic(panic);
  });
  // Ties the hook to the host's states: when they are destroyed, the previous hook comes back.
  manage(std::make_shared<PanicHookRestore>(previous_hook));

  step("register selection");
  std::error_code flag_error;
  // The error code makes a failed look count as no file instead of throwing. The answer becomes
  // `start_now` of the voice setup further down.
  stt_flag_existed = std::filesystem::exists(selection->stt_flag_path, flag_error);
  manage(selection);

  step("dictation channels");
  // Made well before the controller runs, so the dictionary, snippet, polish, style, cue and
  // history events sent below are waiting, in that order, when `start_dictation` takes the
  // receiving end.
  auto [tx, rx] = make_channel<dictation::DictationEvent>();
  dictation_tx = tx;
  dictation_rx.emplace(std::move(rx));
  ready_engine = std::make_shared<voice_model::ReadyEngine>();
  step("voice bar");
  step("voice-bar listeners");
  step("dictation controller");
  manage(std::make_shared<dictation::DictationLive>());
  // Started once the history store and the shortcuts are there (below): its finishing writes to
  // the one, and a press claims Esc through the other.

  // What the paste path and `copy_unpasted` share: the clipboard (GTK's, made here on the event
  // loop's thread) and the voice bar's show-always choice. The text that could not be pasted is
  // the voice bar's own (registered with the bar below).
  manage(options.desktop.clipboard ? options.desktop.clipboard
                                   : platform::linux_backend::make_gtk_clipboard());
  auto show_bar = std::make_shared<dictation::ShowBarAlways>();
  // Only the starting value; the `apply` function, which needs the voice bar, is added after
  // dictation has started.
  show_bar->on.store(settings.show_bar_always);
  manage(show_bar);

  step("dictionary");
  auto dictionary = engine::load_dictionary(data_file("dictionary"));
  send(dictation::dictation_event::SetDictionary{dictionary->entries});
  manage(dictionary);
  step("remember-answer listener");
  step("dictation sender");
  // From here on, a resume from sleep finds the sender and warms up dictation.
  manage(std::make_shared<dictation::DictationTx>(dictation::DictationTx{dictation_tx}));

  step("dictation and cloud settings");
  // An absent setting sends nothing and leaves the controller's own default, while a present but
  // empty list sends an empty array.
  if (settings.snippets)
    send(dictation::dictation_event::SetSnippets{snippets_json(*settings.snippets)});
  send(dictation::dictation_event::SetPolish{settings.polish.cloud_polish,
                                             settings.polish.auto_polish,
                                             settings.polish.cloud_polish_selection});
  // Set before the thread that loads the saved sign-in starts, so the client already follows the
  // Cloud switch by then. The decision also writes an off switch back to the store.
  api::set_cloud_enabled(*api, decide_cloud_switch(unreadable, store.get()));
  if (settings.dictation_style)
    send(dictation::dictation_event::SetStyles{styles_json(*settings.dictation_style)});
  mic_choice::set_headset_mic(settings.mics.headset_mic);
  mic_choice::set_dictation_builtin_mic(settings.mics.builtin_mic);
  if (settings.mics.microphone) mic_choice::remember_mic_pick(*settings.mics.microphone);
  manage(mic_directory(sound));
  send(dictation::dictation_event::SetCues{settings.cues.dictation_sounds,
                                           settings.cues.mute_media});

  step("history store");
  // Unwraps the empty in-memory database that the history, knowledge and notes stores start with,
  // so each can be registered and used before its file is open. A failure here throws, as there
  // would be nothing to register.
  auto in_memory_db = [](auto opened) {
    if (!opened) throw std::runtime_error("in-memory store: " + opened.error().message);
    return std::move(*opened);
  };
  auto history =
      std::make_shared<history::History>(in_memory_db(history::open_history_db(":memory:")));
  openers.push_back(
      hand_off_store("history", data_file("history.db"), history, open_history_into()));
  history::set_history_days(settings.history.days);
  send(dictation::dictation_event::SetHistory{settings.history.excluded_apps, settings.history.on});
  manage(history);

  step("knowledge store");
  auto kb = std::make_shared<search::Kb>(in_memory_db(open_knowledge_db(":memory:")));
  openers.push_back(
      hand_off_store("knowledge", data_file("knowledge.db"), kb, open_knowledge_into()));
  manage(kb);
  // The same store is registered a second time behind the interface; the explicit pointer type
  // makes a lookup of `search::KnowledgeBase` find the wrapper.
  manage(std::shared_ptr<search::KnowledgeBase>(std::make_shared<ImportsOnlyKnowledgeBase>(kb)));
  manage(std::make_shared<Model>(Model{models_dir}));

  step("shortcuts");
  // One registrar serves the voice shortcuts, the answer shortcuts and the Esc key that dictation
  // claims as `escape_registrar`. The options can put another in place of the X11 one.
  auto shortcuts = options.desktop.shortcuts ? options.desktop.shortcuts()
                                             : platform::linux_backend::make_x11_registrar();
  manage(voice_shortcuts::install_voice_shortcuts(
      settings.voice_shortcuts, settings.windows_defaults, settings.windows_polish_key,
      dictation_tx, shortcuts));
  manage(
      voice_shortcuts::install_answer_shortcuts(shortcuts, [&app = host](std::string_view action) {
        (void)app.emit("answer-shortcut", Json(action));
      }));
  {
    auto live = host.states().try_state<dictation::DictationLive>();
    dictation::DictationStartup dictation;
    dictation.shell = &shell;
    dictation.host = &host;
    dictation.audio = sound;
    dictation.restores = restores;
    dictation.player =
        options.sound_player ? options.sound_player : platform::linux_backend::make_pulse_player();
    dictation.priorities = platform::linux_backend::make_thread_priorities();
    dictation.mic_stale_reason = [sound = sound](const mic_choice::DictationMic &mic) {
      return on_audio_devices_changed(*sound, mic).reason;
    };
    dictation.models_dir = models_dir;
    dictation.speech_models = speech_models;
    {
      // The inner block keeps the lock just for this copy, so it is not held while dictation
      // starts.
      std::lock_guard lock(selection->language_mutex);
      dictation.language = selection->language;
    }
    // Asked anew at each call under a shared lock, so it follows sign-in and sign-out. Without an
    // account state the answer is no.
    dictation.signed_in = [auth = auth] {
      if (!auth) return false;
      std::shared_lock lock(auth->session_lock);
      return auth->session.has_value();
    };
    // Names the engine that the caller passes in, which may differ from the back-end selected at
    // that moment; `report_metric` below goes through the process-wide reporter, which uses the
    // selected one.
    dictation.metric_sink = [sink = sink](engine::Engine engine, const Metric &metric) {
      (*sink)(engine::engine_name(engine), metric);
    };
    dictation.report_metric = [](const Metric &metric) { report_metric(metric); };
    // Points at the flag inside the `DictationLive` state but shares ownership of the whole
    // object, so the flag cannot go before its last user.
    dictation.live = std::shared_ptr<std::atomic<bool>>(live, &live->live);
    dictation.block_flag = std::make_shared<std::atomic<bool>>(false);
    // `LiveNotes` is registered only in the "recording controller" step, so it is looked up at
    // each call; until then no recording counts as live.
    dictation.capture_live = [&host = host] {
      const auto notes = host.states().try_state<notes::LiveNotes>();
      if (!notes) return false;
      std::lock_guard lock(notes->lock);
      return !notes->ids.empty();
    };
    dictation.escape_registrar = shortcuts;
    dictation.pointer_watch = platform::linux_backend::make_x11_pointer_watch;
    dictation.show_bar_always = settings.show_bar_always;
    // The paste side: the paster, the voice bar's unpasted card and the history writer.
    auto rules = std::make_shared<dictation::HistoryRules>();
    // `rules` goes to the history writer here and to `history_rules_changed` below, so one object
    // carries a changed choice from the controller to the writer.
    dictation.finish = dictation::paste_hooks(
        std::make_shared<dictation::Paster>(
            dictation::desktop_paster(host.states().try_state<platform::Clipboard>())),
        dictation::UnpastedOutlet{
            .emit_to_bar =
                [&host = host](const Json &payload) {
                  (void)host.emit_to("voicebar", "voice-bar-unpasted", payload);
                },
            .show_in_bar =
                [&host = host](std::string text) {
                  // Looked up at the time of the call because the bar does not exist yet: it comes
                  // out of `start_dictation` and is registered after it.
                  if (auto bar = host.states().try_state<dictation::VoiceBar>())
                    bar->show_unpasted(std::move(text));
                }},
        dictation::HistoryWriter{
            .history = history,
            .marker = data_file("dictation-history-noticed"),
            .emit = [&host = host](std::string_view event,
                                   const Json &payload) { (void)host.emit(event, payload); },
            .now_ms = {}},
        rules);
    // Pasted words gather until the exit (or an update) reports them to the cloud service.
    auto unreported = std::make_shared<UnreportedWords>();
    manage(unreported);
    manage(std::make_shared<dictation::WordCountReport>(dictation::WordCountReport{
        [cloud = api, unreported] { report_word_count(*cloud, *unreported); }}));
    // Wraps the paste function just built: the original moves into the closure before the closure
    // takes its place. Words are counted only when the paste succeeded, so text that ends up on
    // the unpasted card adds nothing, and an empty original counts as a failed paste.
    dictation.finish.paste_text = [paste = std::move(dictation.finish.paste_text),
                                   unreported](const std::string &text) {
      const bool pasted = paste && paste(text);
      if (pasted) add_dictated_words(*unreported, text);
      return pasted;
    };
    dictation.finish.history_rules_changed = [rules](bool keep,
                                                     const std::vector<std::string> &excluded) {
      rules->keep = keep;
      rules->excluded_apps = excluded;
    };
    // Takes over the hooks and the receiving end for good; `dictation` and `dictation_rx` must not
    // be used after this. The queued settings events are there for the controller to read first.
    std::shared_ptr<dictation::DictationRuntime> runtime =
        dictation::start_dictation(std::move(dictation), dictation_tx, std::move(*dictation_rx));
    // The polish-changes card's requests, after the voice bar's own listeners.
    (void)polish_changes::listen_to_polish_changes(
        shell, {.host = &host, .sender = dictation_tx, .show_main = [](shell::Shell &s) {
                  show_main_window(s);
                }});
    {
      // `show_bar` has been reachable through the states since the voice-bar choice was read, so
      // another thread may hold it already; the lock keeps that thread from seeing `apply` half
      // assigned.
      std::lock_guard lock(show_bar->lock);
      show_bar->apply = [bar = runtime->bar](bool on) { bar->apply_show_always(on); };
    }
    // The bar and the signals are parts of the runtime but are registered on their own too, so
    // code that needs one of them can look it up by its type.
    manage(runtime->bar);
    manage(runtime->signals);
    manage(runtime);
    // The controller preloads the voice once it knows whether someone is signed in.
    if (auth)
      host.own(std::thread([auth = auth, tx = dictation_tx] {
        // Loaded on its own thread so setup does not wait for it. `AuthChanged` goes out only
        // after the load has ended, so the controller's next `signed_in` question sees the loaded
        // session; it is sent whether or not a sign-in was found.
        auth::load_saved_sign_in(*auth);
        (void)tx.send(dictation::dictation_event::AuthChanged{});
      }));
  }

  step("voice-model preparation");
  // Uses what earlier steps settled: the key, the models folder, the selected back-end's cell and
  // whether the flag file existed. The thread belongs to the host and ends when that cell is
  // closed. The clock is passed by address, so one given in the options has to outlive the thread.
  host.own(start_voice_model_setup({
      .send_voice_ready =
          [tx = dictation_tx](std::uint8_t engine) {
            (void)tx.send(dictation::dictation_event::VoiceReady{engine});
          },
      .download_base = options.downloads_base_url,
      .models_dir = models_dir,
      .public_key = public_key,
      .retry_base = std::chrono::seconds(5),
      .wake = voice_setup_wake->signal,
      .engine = selection->engine,
      .status = voice_status,
      .ready_engine = ready_engine,
      .start_now = stt_flag_existed,
      .report_setup_failure =
          [report = report](std::uint32_t attempt) {
            report(metric::AppError{
                .kind = MetricStage::VoiceSetup, .status = std::nullopt, .attempt = attempt});
          },
      .clock = options.voice_clock ? options.voice_clock : &voice_model::system_voice_clock(),
  }));
  step("unfinished notes");
  // Shared between the states and the opener of the notes file below, so what the opener puts in
  // is seen by those who look it up.
  auto unfinished = std::make_shared<UnfinishedNotes>();
  manage(unfinished);

  step("notes store");
  auto notes = std::make_shared<NotesStore>(in_memory_db(notes_store::open_in_memory_notes_db()));
  openers.push_back(
      hand_off_store("notes", data_file("notes.db"), notes, open_notes_into(unfinished, audio_folder())));

  step("in-memory stores");
  auto in_memory = std::make_shared<InMemoryStores>();
  manage(in_memory);

  step("store openers join");
  // Must follow the last `openers.push_back`, since the whole list moves into the thread; an
  // opener added later would not be joined. Joining on a thread lets setup return while the
  // database files are still being opened.
  host.own(std::thread([openers = std::move(openers),
                        report = LaunchReport{launch_metrics, selection}, in_memory]() mutable {
    join_store_openers(std::move(openers), std::move(report), std::move(in_memory));
  }));

  step("audio store");
  auto audio = std::make_shared<audio_store::AudioStore>();
  // The same folder that the notes opener was given above, so both work on the same recordings.
  audio->folder = audio_folder();
  audio->keep = settings.keep_audio;
  manage(audio);

  step("transcript cleanup");
  step("recording controller");
  // The sending end is registered before the controller starts, so a message sent in between waits
  // in the channel.
  auto [notes_tx, notes_rx] = make_channel<notes::NotesMsg>();
  auto live_notes = std::make_shared<notes::LiveNotes>();
  manage(std::make_shared<notes::NotesTx>(notes::NotesTx{notes_tx}));
  manage(live_notes);
  // Microphone notices go out under the same event name as those of the system audio, so the pages
  // need one listener for both.
  manage(std::make_shared<notes_mic::NotesMicSlot>(
      sound, notes_mic::MicKeeping{.notice = [this_host = &host](std::string_view text) {
        (void)this_host->emit(system_audio::kNoticeEvent, Json(text));
      }}));
  system_audio::SystemAudioOptions loopback;
  loopback.heard_marker = roaming / "system-audio-heard";
  auto system_sound = std::make_shared<system_audio::SystemAudio>(
      sound,
      [this_host = &host](std::string_view event, const Json &payload) {
        (void)this_host->emit(event, payload);
      },
      std::move(loopback));
  manage(system_sound);
  // Made before the controller because the recorder services and the finishing services both take
  // it, and registered afterwards so that commands use the same one.
  auto finisher = note_finisher(host, notes, api, dictionary, selection, live_notes, sink);
  // The controller gets the settings store itself, not the start-up snapshot, and the store may be
  // null. It shares the speech models with dictation, so the two do not load the model twice.
  host.own(notes::start_notes_controller(
      std::move(notes_rx),
      recorder_services(
          host,
          {.notes = notes,
           .live_notes = live_notes,
           .api = api,
           .voice_status = voice_status,
           .selection = selection,
           .models_dir = models_dir,
           .speech_models = speech_models,
           .dictionary = dictionary,
           .system_audio = system_sound,
           .audio = audio,
           .settings = store,
           .sink = sink,
           .finisher = finisher,
           .finish = note_finish_services(
               host, {.notes = notes, .audio = audio, .finisher = finisher, .sink = sink})})));
  manage(notes);
  manage(finisher);
  // Registering starts nothing; a sweep runs when the state's `spawn` is called.
  manage(share_revoke_sweep(notes, api));
  // The run-event handler starts the quit question on its own thread when an exit is asked for
  // during a recording.
  auto quit = std::make_shared<QuitFlow>();
  // The function is kept inside the `QuitFlow` it works on, so it holds that object weakly; a
  // strong pointer would make the object own itself. The locked pointer keeps it alive while the
  // question is open.
  quit->run = [app_host = &host, weak_quit = std::weak_ptr<QuitFlow>(quit)] {
    const auto live_quit = weak_quit.lock();
    if (!live_quit) return;
    quit_flow(*app_host, live_quit->own_exit, {}, live_quit->stop.get_token());
    // Cleared after the flow has returned, so a later exit request does not find the question
    // still marked as open.
    live_quit->running = false;
  };
  manage(quit);
  manage(std::shared_ptr<platform::PowerStatus>(
      std::make_shared<platform::linux_backend::SysfsPowerStatus>()));

  step("voice status");
  // Owned by the host like the other threads, so the reference to the host that it captures stays
  // valid while it runs.
  host.own(start_voice_status_events(host, voice_status));
  step("overlay-ready listener");
  manage(std::make_shared<commands::WindowPrivacy>());
  manage(std::make_shared<commands::OverlayEventTable>());
  listen_overlay_ready(shell, host);
  step("show bar always");
  logger.debug("startup: voice bar always shown: {}", settings.show_bar_always);

  step("tray");
  // The placeholder is converted to the option's function type, so the result is a temporary that
  // this reference keeps alive. The local name hides the free `build_tray` from here on.
  const auto &build_tray = options.build_tray ? options.build_tray : build_tray_placeholder;
  // The one step whose error is returned to the caller. The threads started above already belong
  // to the host and are not stopped here.
  if (auto built = build_tray(host); !built) return built;

  step("call watcher");
  step("call-banner listener");
  step("deep-link listener");

  step("setup timing");
  logger.debug("startup: setup returned after {}",
               format_duration(std::chrono::steady_clock::now() - started));
  perf::log_perf_mark("launch_setup_end");

  step("idle sampler");
  // Only the presence of the variable counts, so an empty value turns the sampler on as well.
  if (std::getenv("TESSALY_PERF_IDLE") != nullptr) host.own(std::jthread(perf::sample_idle_perf));
  step("return");
  return {};
}

} // namespace

// Goes through the same `build_tray` as a desktop tray would, but with a factory that ignores the
// shade and the events and returns an in-memory tray, and with a fixed shade. Setup can then run
// where no tray is available.
Status build_tray_placeholder(AppHost &host) {
  return build_tray(
      host,
      [](platform::TrayShade, platform::TrayEvents) -> Result<std::shared_ptr<platform::Tray>> {
        return std::make_shared<platform::fake::FakeTray>();
      },
      [] { return platform::TrayShade::White; });
}

Status setup_app(shell::Shell &shell, AppHost &host, const SetupOptions &options) {
  host.bind(shell);
  // The desktop services that command bodies reach by type, as the shell's plugins would give
  // them before setup runs.
  host.states().manage(
      std::shared_ptr<platform::SystemOpener>(platform::linux_backend::make_xdg_opener()));
  host.states().manage(std::shared_ptr<platform::Notifier>(
      platform::linux_backend::make_libnotify_notifier(std::string(kProductName))));
  // The shell's dialog plugin: message boxes shown on the event loop.
  host.states().manage(std::shared_ptr<platform::Dialogs>(platform::linux_backend::make_gtk_dialogs(
      [&host](UniqueFunction<void()> task) { host.post_to_main(std::move(task)); })));
  // The launch-at-login plugin.
  host.states().manage(
      std::shared_ptr<platform::Autostart>(platform::linux_backend::make_xdg_autostart()));
  auto audio = options.audio ? options.audio : platform::linux_backend::make_pulse_audio();
  // Registers a copy of the pointer first; the next line moves `audio` away, and in the other
  // order a null pointer would be registered.
  host.states().manage(audio);
  Setup setup(shell, host, options, std::move(audio));
  // The `Setup` object goes when this returns; what has to last was handed to the host's states or
  // to its threads.
  return setup.run();
}

} // namespace tessaly::app
