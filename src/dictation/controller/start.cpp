// The controller holds a sender of its own queue (for the microphone callbacks), so the queue
// never closes by itself while it runs: stopping the thread closes the receiving end instead.
#include "src/dictation/controller/start.h"

#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/dictation/controller/blocks.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/dictation/voice_bar/shell_bar_window.h"
#include "src/recognition/stt/shared_model.h"

#include "src/engine/vad.h"

#include <condition_variable>
#include <mutex>

namespace tessaly::dictation {
namespace {

const Logger logger{"dictation"};
namespace ev = dictation::dictation_event;

} // namespace

// Claiming hands the sender to the callback, which reports only the key going down. Giving the key
// back needs no sender. A failed claim is just logged, so the dictation goes on without Esc.
void claim_escape(platform::ShortcutRegistrar &registrar, Sender<dictation::DictationEvent> sender,
                  bool claim) {
  if (!claim) {
    registrar.unregister_shortcut("Escape");
    return;
  }
  const Status done =
      registrar.register_shortcut("Escape", [sender = std::move(sender)](bool pressed) {
        if (pressed) (void)sender.send(ev::Escape{});
      });
  if (!done) logger.warn("dictation: Esc claim={} failed: {}", "true", done.error().message);
}

MicOpener
dictation_mic_opener(std::shared_ptr<platform::AudioSystem> audio,
                     std::shared_ptr<const devices::mic_choice::MicPreferences> preferences,
                     Sender<dictation::DictationEvent> sender) {
  // The opener shares ownership of the audio system and the preferences, so it can be called long
  // after the startup code has returned.
  return [audio = std::move(audio), preferences = std::move(preferences),
          sender = std::move(sender)](std::string_view exclude) {
    return devices::mic_choice::open_mic_stream(
        *audio, *preferences,
        [sender](std::span<const float> samples, std::uint16_t channels) {
          (void)sender.send(ev::MicAudio{mono_block(samples, channels)});
        },
        exclude);
  };
}

void use_shared_models(ControllerDeps &deps, recognition::stt::SpeechModelCache &cache,
                       std::filesystem::path models_dir) {
  // The cache is captured by reference, so it must live as long as these functions.
  // start_dictation ensures this by storing it in the runtime first.
  deps.load_model = [&cache, models_dir = std::move(models_dir)](engine::Engine engine)
      -> tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError> {
    TRY(model, cache.get(engine, models_dir, "engine_wait_dictation"));
    return std::make_shared<recognition::stt::SharedSpeechModel>(std::move(model));
  };
  deps.release_model = [&cache] {
    // The log line appears only when the cache really freed something.
    if (cache.release_unused()) logger.info("dictation: voice model freed after the idle time");
  };
}

void install_press_hooks(const std::shared_ptr<PressSignals> &signals) {
  // The hooks outlive nothing: once the runtime is gone they do nothing.
  const std::weak_ptr<PressSignals> weak = signals;
  shortcuts::set_press_hooks({.mark_pending =
                                  [weak] {
                                    // Locking gives a strong pointer for the length of the call,
                                    // so the signals cannot be destroyed while a hook is using
                                    // them.
                                    if (auto s = weak.lock()) s->mark_press_pending();
                                  },
                              .restore_priority =
                                  [weak] {
                                    if (auto s = weak.lock()) s->restore_thread_priority();
                                  }});
}

VadLoader silero_vad_loader(std::filesystem::path model_file) {
  // The file is read when the loader is called and not when it is made. Each call builds a new
  // detector, wrapped in the smoothing one that then owns it.
  return [model_file = std::move(model_file)]()
             -> tl::expected<std::unique_ptr<engine::SpeechDetector>, engine::TranscribeError> {
    TRY(vad, engine::load_vad(model_file));
    return std::make_unique<engine::SmoothedVad>(std::move(vad));
  };
}

void show_voice_bar_later(VoiceBar &bar, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  {
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait returns false both after the second has
    // passed and after a stop. The token is therefore checked as well, to avoid building a window
    // during shutdown.
    if (wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) ||
        stop.stop_requested())
      return;
  }
  // Something else may have built the window during that second, and then its state is left alone
  // too.
  if (bar.window().exists()) return;
  if (auto built = bar.window().build(); !built) {
    logger.warn("voice bar: not built: {}", built.error().message);
    return;
  }
  // An always-shown bar rests on "idle" from the start.
  if (bar.shown() == VoiceBarState::Hidden && bar.show_always())
    bar.set_state(VoiceBarState::Hidden);
}

void start_controller(DictationRuntime &runtime, ControllerDeps deps,
                      Receiver<dictation::DictationEvent> receiver) {
  // The receiver is shared between the controller loop and the stop callback, which closes it from
  // whichever thread asks for the stop.
  auto shared_receiver = std::make_shared<Receiver<dictation::DictationEvent>>(std::move(receiver));
  // A thread can only be joined without a time limit. The promise gives stop_dictation something
  // it can wait for with a bound.
  auto done = std::make_shared<std::promise<void>>();
  runtime.controller_done = done->get_future().share();
  runtime.controller =
      std::jthread([deps = std::move(deps), shared_receiver, done](std::stop_token stop) mutable {
        // If the stop was requested before this line is reached, the callback runs at once, so an
        // early stop is not missed.
        std::stop_callback close_on_stop(stop, [shared_receiver] { shared_receiver->close(); });
        try {
          DictationController state = make_dictation_controller(std::move(deps));
          run_dictation_controller(state, *shared_receiver);
        } catch (...) {
          report_panic("dictation controller");
        }
        // This comes after the catch, so a controller that failed also counts as done and nobody
        // waits for it in vain. By then its state has been destroyed.
        done->set_value();
      });
}

// True means there was no thread or it finished within the bound. False means it is still running:
// this function neither joins nor detaches it, so it may be called again.
bool stop_dictation(DictationRuntime &runtime, std::chrono::milliseconds bound) {
  if (!runtime.controller.joinable()) return true;
  runtime.controller.request_stop();
  return !runtime.controller_done.valid() ||
         runtime.controller_done.wait_for(bound) == std::future_status::ready;
}

std::unique_ptr<DictationRuntime> start_dictation(DictationStartup startup,
                                                  Sender<dictation::DictationEvent> sender,
                                                  Receiver<dictation::DictationEvent> receiver) {
  auto runtime = std::make_unique<DictationRuntime>();
  // Shell and host are captured by reference in the callbacks below, so both must outlive the
  // runtime returned here.
  shell::Shell &shell = *startup.shell;
  DesktopHost &host = *startup.host;
  runtime->bar = std::make_shared<VoiceBar>(
      make_shell_bar_window(host, shell), make_hold_timers(),
      [&host](std::string_view event, const nlohmann::json &payload) {
        (void)host.emit(event, payload);
      },
      startup.show_bar_always);
  runtime->signals = std::make_shared<PressSignals>(startup.priorities);
  // The hooks are in place before the controller starts, so a press made in between is already
  // marked as pending.
  install_press_hooks(runtime->signals);
  (void)listen_to_voice_bar(shell, runtime->bar, sender, runtime->signals);

  ControllerDeps deps;
  deps.bar = runtime->bar;
  deps.emit = [&host](std::string_view event, const nlohmann::json &payload) {
    (void)host.emit(event, payload);
  };
  deps.bring_main_forward = [&host, &shell] {
    // The controller calls this from its own thread, so the window work is posted to the main
    // thread.
    host.post_to_main([&shell] {
      (void)shell.show_window("main");
      (void)shell.focus_window("main");
    });
  };
  auto audio = startup.audio;
  const auto preferences = startup.mic_preferences
                               ? startup.mic_preferences
                               : std::make_shared<devices::mic_choice::MicPreferences>();
  // The opener and the Bluetooth check below share the same audio system and preferences, so a
  // changed choice of microphone reaches both.
  deps.open_mic = dictation_mic_opener(audio, preferences, sender);
  deps.mic_stale_reason = startup.mic_stale_reason;
  deps.next_mic_is_bluetooth = [audio, preferences] {
    const auto device = devices::mic_choice::pick_dictation_mic(
        *audio, preferences->current_pick(), preferences->dictation_allows_headset());
    // Picking a device does not open it. When there is none, the answer is false.
    return device && device->transport == devices::mic_choice::MicTransport::Bluetooth;
  };
  const auto models = startup.models_dir;
  // A cache passed in is used as it is, otherwise the shared one is taken. The runtime holds it
  // because use_shared_models keeps only a reference.
  runtime->speech_models = startup.speech_models
                               ? startup.speech_models
                               : recognition::stt::shared_speech_models(
                                     std::make_shared<recognition::voice_model::VerifiedModels>());
  use_shared_models(deps, *runtime->speech_models, models);
  deps.load_vad = silero_vad_loader(models / "silero-vad-v4" / "silero_vad_v4.onnx");
  deps.player = startup.player;
  // Without a record of silenced outputs there is no media muting at all, since a change could not
  // be put back after a crash.
  if (startup.restores)
    deps.media = std::make_shared<MediaMute>(audio, startup.restores, startup.capture_live);
  deps.signals = runtime->signals;
  // The closure keeps the registrar alive and copies the sender for each claim, because Esc may be
  // claimed once per dictation.
  if (auto registrar = startup.escape_registrar)
    deps.claim_escape = [registrar, sender](bool claim) {
      claim_escape(*registrar, sender, claim);
    };
  deps.signed_in = startup.signed_in;
  deps.block_flag = startup.block_flag;
  deps.live = startup.live;
  deps.metric_sink = startup.metric_sink;
  deps.report_metric = startup.report_metric;
  deps.language = startup.language;
  deps.finish = std::move(startup.finish);

  // All dependencies must be set by now: they move into the controller thread, and later changes
  // to deps would not reach it.
  start_controller(*runtime, std::move(deps), std::move(receiver));
  runtime->watch = watch_voice_bar(runtime->bar, sender, std::move(startup.pointer_watch));
  // The thread shares ownership of the bar. Its stop token cuts the one-second wait short, so
  // destroying the runtime soon after the start is not held up by it.
  runtime->build_later = std::jthread(
      [bar = runtime->bar](std::stop_token stop) { show_voice_bar_later(*bar, stop); });
  return runtime;
}

} // namespace tessaly::dictation
