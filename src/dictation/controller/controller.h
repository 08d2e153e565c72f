// The dictation controller: one long-lived thread owns the whole dictation state and takes one
// event at a time from `DictationTx`. A pass handles at most one event, then runs the
// controller's own housekeeping: the watch over the press's microphone (reopened when it falls
// silent), the deferred start cue, the media mute, the tap and hands-free timers, and the end
// of a press (which always closes the microphone and tells the front end once). Everything up
// to the finished text is here; what happens to the text is handed to `FinishHooks`.
//
// Time comes from `ControllerDeps::now`, so a test drives the passes with a clock of its own
// and no thread. Nothing else touches the record; other threads reach it only through events.
#pragma once

#include "src/cloud/metrics/metric.h"
#include "src/common/channel.h"
#include "src/devices/mic_choice.h"
#include "src/dictation/base/events.h"
#include "src/dictation/base/finish_hooks.h"
#include "src/dictation/base/priority_guard.h"
#include "src/dictation/controller/media_mute.h"
#include "src/dictation/polish/polish_task.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/platform/sound_player.h"

#include "src/engine/transcribe_error.h"
#include "src/engine/vad.h"
#include "src/recognition/speech_model.h"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::dictation {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

enum class PhaseKind { Idle, Held, Tapped, HandsFree };

struct Phase {
  PhaseKind kind = PhaseKind::Idle;
  Clock::time_point pressed_at{};  // Held
  Clock::time_point released_at{}; // Tapped
  Clock::time_point started_at{};  // HandsFree
  Clock::time_point last_voice_at{};
  bool ending = false;
};

inline constexpr std::uint8_t kNoEngine = 255;

using ModelLoader =
    std::function<tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError>(
        engine::Engine)>;
using VadLoader =
    std::function<tl::expected<std::unique_ptr<engine::SpeechDetector>, engine::TranscribeError>()>;
// Opens the microphone avoiding the device named (empty for none); none when nothing opened.
using MicOpener =
    std::function<std::optional<devices::mic_choice::DictationMic>(std::string_view exclude)>;
using MetricSinkFn = std::function<void(engine::Engine, const cloud::Metric &)>;

// What the controller is handed at start: the other side of each platform and neighbour.
struct ControllerDeps {
  std::function<Clock::time_point()> now = Clock::now;
  std::shared_ptr<VoiceBar> bar;
  FrontEndEmit emit;                        // to every window
  std::function<void()> bring_main_forward; // show and focus "main"

  MicOpener open_mic;
  // Why an open microphone should be replaced ("stream error", "inputs changed: ..", ..).
  std::function<std::optional<std::string>(const devices::mic_choice::DictationMic &)>
      mic_stale_reason;
  // Whether the microphone a press would open now is a Bluetooth device.
  std::function<bool()> next_mic_is_bluetooth;

  ModelLoader load_model;
  // After the idle unload has let go of the model: frees it from the shared model cache unless
  // something else (a recording) still holds it.
  std::function<void()> release_model;
  VadLoader load_vad;

  std::shared_ptr<platform::SoundPlayer> player;
  std::shared_ptr<MediaMute> media;
  std::shared_ptr<PressSignals> signals;
  std::function<void(bool claim)> claim_escape;
  std::function<bool()> signed_in;
  std::shared_ptr<std::atomic<bool>> block_flag;
  std::shared_ptr<std::atomic<bool>> live; // `dictation_live`, read by the commands
  MetricSinkFn metric_sink;
  std::function<void(const cloud::Metric &)> report_metric; // when no model is loaded
  std::optional<std::string> language;
  FinishHooks finish;

  // The release tail: the events that arrive within the given time (the loop receives them).
  std::function<std::vector<dictation::DictationEvent>(Duration)> take_tail;
};

struct LastDictation {
  std::optional<WindowTarget> window;
  std::optional<std::int64_t> history_id;
  std::string text;
  std::uint64_t audio_ms = 0;
  engine::Engine engine = engine::Engine::Parakeet;
};

// The last selection polish that was pasted, for a second press of the polish-selection
// shortcut to undo within 8 s.
struct SelectionUndo {
  std::optional<WindowTarget> window;
  Clock::time_point pasted_at{};
  std::string selected; // the selection as it was
  std::string pasted;
};

// The watch over the microphone of the current press.
struct PressWatch {
  std::optional<devices::mic_choice::DictationMic> stream;
  bool cold = false;
  Clock::time_point mic_opened_at{};
  bool got_audio = true;
  bool reopened = false;
  float peak = 0;
  std::optional<Duration> first_sound;
  Clock::time_point last_audio_at{};
  bool gap_warned = false;
  int midpress_reopens = 0;
  std::string last_mic_name;
  devices::mic_choice::MicTransport last_mic_transport = devices::mic_choice::MicTransport::Other;
  std::optional<std::string> last_announced_name;
};

struct Snippet {
  std::string trigger;
  std::string text;
};

struct DictationController {
  ControllerDeps deps;
  Phase phase;
  Clock::time_point press_started_at{};
  std::optional<Clock::time_point> last_warm_up;
  bool press_handled = false;
  std::uint8_t voice_engine = kNoEngine;
  bool auth_seen = false;
  std::shared_ptr<recognition::SpeechModel> speech_model;
  std::unique_ptr<engine::SpeechDetector> vad;

  // The press's audio and recognition.
  std::uint32_t sample_rate = 24000;
  std::vector<std::int16_t> pending_audio;
  std::vector<std::int16_t> vad_audio;
  std::uint64_t total_samples = 0;
  std::int16_t level_peak = 0;
  std::uint64_t level_count = 0;
  std::vector<std::string> piece_texts;
  std::uint64_t skipped_pieces = 0;
  std::uint64_t split_retries = 0;
  bool piece_lost = false;
  bool first_block_pending = false;
  bool mic_is_bluetooth = false;
  bool cue_pending = false;
  Clock::time_point cue_played_at{};
  bool sound_seen = false;
  bool speech_seen = false;
  bool no_sound = false;
  // A hands-free dictation stopped by the dictate shortcut: the instant of the key-down. It is
  // finished once the key is up, since until then the shortcut's key grab holds the keyboard
  // (no element has the focus, and a paste chord would go into the grab).
  std::optional<Clock::time_point> stop_pressed_at;

  std::optional<WindowTarget> target;
  std::optional<WindowTarget> pending_target;
  std::optional<LastDictation> last_dictation;
  std::optional<LastPolish> last_polish;
  std::optional<SelectionUndo> selection_undo;
  std::vector<polish::PolishBatch> polish_batches;

  // Copies of the settings.
  bool sounds = false;
  bool mute_media = false;
  bool cloud_polish = false;
  bool auto_polish = false;
  bool polish_selection = true;
  std::optional<std::string> language;
  std::vector<Snippet> snippets;
  nlohmann::json styles;
  std::vector<std::string> dictionary;
  bool keep_history = true;
  std::vector<std::string> excluded_apps;

  PressWatch watch;
};

DictationController make_dictation_controller(ControllerDeps deps);

// The receive time-out of the next pass: 50 ms while live; when idle the time to the pending
// clipboard restore, else 30 minutes.
Duration receive_timeout(const DictationController &state);

// One pass of the loop with the event received (none when the wait ran out).
void handle_dictation_event(DictationController &state,
                            std::optional<dictation::DictationEvent> event);

// The thread body: passes until every sender is gone or the receiver is closed, then ends a
// press still live (`end_dictation_at_exit`).
void run_dictation_controller(DictationController &state,
                              Receiver<dictation::DictationEvent> &receiver);

// The application is going: a live press ends without text, its media given back and its
// microphone closed, so nothing is left silenced by it.
void end_dictation_at_exit(DictationController &state);

// The pieces of the press, for the finishing and for cancel: the pending audio recognised
// and appended to the texts already recognised; both are taken out of the state.
std::vector<std::string> take_remaining_text(DictationController &state);

// The default list of applications whose dictations stay out of the history.
const std::vector<std::string> &default_excluded_apps();

bool is_live(const Phase &phase);

} // namespace tessaly::dictation
