// The recording controller's services, bound to the application's states, and its start.
#include "src/app/setup/recording.h"

#include "src/app/setup/calls.h"
#include "src/app/setup/cloud.h"
#include "src/app/setup/finishing.h"
#include "src/app/tray_menu.h"
#include "src/cloud/api/api.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/engine/diarize/diarize.h"
#include "src/platform/linux/x11_hotkeys.h"
#include "src/recognition/stt/shared_model.h"
#include "src/recording/controller/controller.h"
#include "src/recording/controller/messages.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/speakers/diarize_them_audio.h"
#include "src/recording/system_audio/system_audio.h"

namespace tessaly::app {
namespace {

Error recognition_error(const engine::TranscribeError &error) {
  return Error{engine::format_transcribe_error(error)};
}

// The main window's visibility can only be read on the shell's loop: a call asks for a fresh
// reading there (unless one is still on its way) and answers the last one, so the status tick
// sees it a tick late at most. A minimised window counts as hidden: the user cannot see it
// either. No window counts as not hidden, a failed reading as shown.
std::function<bool()> main_window_hidden(AppHost &host) {
  struct Reading {
    std::atomic<bool> hidden{false};
    std::atomic<bool> asked{false};
  };
  auto reading = std::make_shared<Reading>();
  return [&host, reading] {
    if (reading->asked.exchange(true)) return reading->hidden.load();
    const auto asked = host.with_shell([&reading](shell::Shell &shell) {
      shell.post([&shell, reading] {
        bool hidden = false;
        if (shell.has_window("main")) {
          const Result<bool> visible = shell.is_visible("main");
          const Result<bool> minimized = shell.is_minimized("main");
          hidden = (visible && !*visible) || (minimized && *minimized);
        }
        reading->hidden.store(hidden);
        reading->asked.store(false);
      });
      return Status{};
    });
    if (!asked) reading->asked.store(false);
    return reading->hidden.load();
  };
}

// The voice bar is the dictation side's, made when its controller starts: until then, and in a
// run without it, the recording's bar states go nowhere.
void reach_voice_bar(AppHost &host, recording::RecorderServices &services) {
  const auto bar = [link = host.link()] {
    return link->with_host_or(std::shared_ptr<dictation::VoiceBar>(), [](AppHost &live) {
      return live.states().try_state<dictation::VoiceBar>();
    });
  };
  services.set_voice_bar_state = [bar](std::string_view name) {
    const auto shown = bar();
    const auto state = dictation::parse_voice_bar_state(name);
    if (shown && state) shown->set_state(*state);
  };
  services.bar_held_by_dictation = [bar] {
    const auto shown = bar();
    return shown && shown->active();
  };
  services.voice_bar_shown = [bar] {
    const auto shown = bar();
    return std::string(
        dictation::to_string(shown ? shown->shown() : dictation::VoiceBarState::Hidden));
  };
  services.main_window_hidden = main_window_hidden(host);
}

} // namespace

recording::RecorderServices recorder_services(AppHost &host, RecordingSetup setup) {
  recording::RecorderServices services;
  // A stopped meeting's speaker pass tells the page through these from the background runner,
  // which nothing waits for at the end: they reach the handle through its link.
  services.emit = [link = host.link()](std::string_view event, const Json &payload) {
    link->with_host([&](AppHost &live) { (void)live.emit(event, payload); });
  };
  services.emit_to = [link = host.link()](std::string_view window, std::string_view event,
                                          const Json &payload) {
    link->with_host([&](AppHost &live) { (void)live.emit_to(window, event, payload); });
  };
  services.store = setup.notes;
  services.live_notes = setup.live_notes;
  services.finish_slots = setup.finish_slots;
  // The tray's entry follows the recording: its elapsed time while it runs, then "Finishing".
  services.update_tray = [link = host.link()](std::string_view mode, std::uint64_t elapsed_ms) {
    TrayRecording state;
    if (mode == "recording")
      state = {.kind = TrayRecording::Kind::Recording,
               .elapsed_ms = static_cast<std::int64_t>(elapsed_ms)};
    else if (mode == "finishing")
      state.kind = TrayRecording::Kind::Finishing;
    link->with_host([&](AppHost &live) { update_tray_recording(live, state); });
  };
  services.cloud_on = [api = setup.api] { return cloud::api::cloud_enabled(*api); };
  services.ready_engine = [status = setup.voice_status, selection = setup.selection] {
    return recording::engine_when_ready(status->get(), selection->engine->get());
  };
  services.speech_model =
      [models = setup.models_dir, cache = setup.speech_models](
          engine::Engine engine) -> Result<std::shared_ptr<recognition::SpeechModel>> {
    auto model = cache->get(engine, models, "engine_wait_notes");
    if (!model) return tl::unexpected(recognition_error(model.error()));
    return std::make_shared<recognition::stt::SharedSpeechModel>(std::move(*model));
  };
  services.load_vad =
      [file = setup.models_dir / "silero-vad-v4" /
              "silero_vad_v4.onnx"]() -> Result<std::unique_ptr<engine::SpeechDetector>> {
    auto vad = engine::load_vad(file);
    if (!vad) return tl::unexpected(recognition_error(vad.error()));
    return std::make_unique<engine::SmoothedVad>(std::move(*vad));
  };
  // Meetings keep their Them audio for the speaker pass only where its models are.
  services.models_folder = setup.models_dir;
  services.speaker_models_missing = [models = setup.models_dir] {
    return engine::missing_diarization_models(models);
  };
  services.speaker_separation =
      [notes = setup.notes, models = setup.models_dir](std::int64_t note_id,
                                                       std::vector<store::CallPerson> participants,
                                                       std::vector<store::CallSpan> spans) {
        return recording::speaker_separation(notes, models, note_id, std::move(participants),
                                             std::move(spans));
      };
  services.dictionary_words = [dictionary = setup.dictionary] {
    std::lock_guard lock(dictionary->lock);
    return dictionary->entries;
  };
  services.language = [selection = setup.selection]() -> std::optional<std::string> {
    return recognition::stt::selected_language(*selection);
  };
  services.battery_now = battery_reader(host);
  reach_voice_bar(host, services);
  // Esc during a new quick note reaches the controller through the registered NotesTx, so the
  // handler keeps no sender of its own.
  services.esc_pressed = [link = host.link()] {
    link->with_host([](AppHost &live) {
      if (const auto tx = live.states().try_state<recording::NotesTx>())
        (void)tx->sender.send(recording::notes_msg::EscPressed{});
    });
  };
  services.system_audio = setup.system_audio->control();
  services.audio = setup.audio;
  services.max_recording_minutes = [settings = setup.settings]() -> std::optional<Json> {
    if (!settings) return std::nullopt;
    return settings->get("maxRecordingMinutes");
  };
  services.report_metric = [sink = setup.sink](engine::Engine engine, const cloud::Metric &metric) {
    if (sink) (*sink)(engine::engine_name(engine), metric);
  };
  services.finalize_recovered = [finisher = setup.finisher](std::int64_t note_id) {
    finishing::spawn_note_finalize_task(finisher, note_id);
  };
  services.delete_note = [notes = setup.notes, audio = setup.audio](std::int64_t note_id) {
    recording::delete_discarded_memo(*notes, *audio, note_id);
  };
  services.cleanup_started = [cleanup = setup.cleanup](std::int64_t note_id, bool local_only) {
    cleanup.send(
        finishing::cleanup::cleanup_msg::Start{.note_id = note_id, .local_only = local_only});
  };
  services.cleanup_line = [cleanup = setup.cleanup](const recording::live_event::Line &line) {
    cleanup.send(finishing::cleanup::cleanup_msg::Line{.text = line.text,
                                                       .stream = line.stream,
                                                       .id = line.id,
                                                       .note_id = line.note_id,
                                                       .start_ms = line.start_ms,
                                                       .end_ms = line.end_ms});
  };
  services.cleanup_cancel = [end = setup.finish.end_cleanup](std::int64_t note_id) {
    if (end) end(recording::CleanupEnd::Cancel, note_id);
  };
  recording::add_recorder_parts(setup.finish, services);
  services.finish_note = [finish = std::move(setup.finish)](recording::StoppedRecording stopped) {
    (void)recording::finish_note(recording::stopped_note(stopped), finish);
  };
  return services;
}

void start_recording_controller(const SetupContext &context, RecordingSetup setup) {
  AppHost &host = context.host;
  context.step("recording controller");
  auto [notes_tx, notes_rx] = make_channel<recording::NotesMsg>();
  setup.live_notes = std::make_shared<recording::LiveNotes>();
  context.manage(std::make_shared<recording::NotesTx>(recording::NotesTx{notes_tx}));
  context.manage(setup.live_notes);
  setup.finish_slots = std::make_shared<recording::FinishSlots>();
  context.manage(setup.finish_slots);
  auto mic_slot = std::make_shared<recording::mic::NotesMicSlot>(
      context.sound,
      recording::mic::MicKeeping{.notice = [this_host = &host](const recording::Notice &notice) {
        (void)this_host->emit(recording::kNoticeEvent, recording::notice_payload(notice));
      }});
  if (auto mics = host.states().try_state<devices::mic_choice::MicPreferences>())
    mic_slot->preferences = std::move(mics);
  context.manage(mic_slot);
  recording::system_audio::SystemAudioOptions loopback;
  loopback.heard_marker = context.roaming / "system-audio-heard";
  setup.system_audio = std::make_shared<recording::system_audio::SystemAudio>(
      context.sound,
      [this_host = &host](std::string_view event, const Json &payload) {
        (void)this_host->emit(event, payload);
      },
      std::move(loopback));
  context.manage(setup.system_audio);
  setup.finisher = note_finisher(host, setup.notes, setup.api, setup.dictionary, setup.selection,
                                 setup.live_notes, setup.sink);
  // Started before the controller, which holds the only senders: the loop ends after it.
  setup.cleanup = start_live_cleanup(host, setup.finisher);
  setup.finish = note_finish_services(host, {.notes = setup.notes,
                                             .audio = setup.audio,
                                             .finisher = setup.finisher,
                                             .sink = setup.sink,
                                             .cleanup = setup.cleanup});
  const auto notes = setup.notes;
  const auto api = setup.api;
  const auto finisher = setup.finisher;
  const auto settings = setup.settings;
  const CallWiring calls = register_call_states(context);
  auto services = recorder_services(host, std::move(setup));
  services.call_state = calls.state;
  services.call_desktop = calls.desktop;
  services.call_in_progress = [state = calls.state] { return state->active.load(); };
  // The recording's Esc has a registrar of its own, apart from the voice shortcuts': the
  // dictation claims and releases Esc too, and a release there must not end the recording's
  // claim (the desktop refuses the second claim instead).
  services.shortcuts = context.options.desktop.shortcuts
                           ? context.options.desktop.shortcuts()
                           : platform::linux_backend::make_x11_registrar();
  host.own(recording::start_notes_controller(std::move(notes_rx), std::move(services)));
  context.manage(notes);
  context.manage(finisher);
  context.manage(share_revoke_sweep(notes, api));
  start_call_watcher(context, calls, notes_tx, settings);
}

} // namespace tessaly::app
