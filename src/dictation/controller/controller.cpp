// The dictation controller's event step and the loop's own pass, over the steps a press meets
// (steps.h: the microphone and the engine, the audio blocks and their pieces, the finishing,
// cancel and the end of a press). Only the controller thread runs any of this; the record needs
// no lock.
#include "src/dictation/controller/controller.h"
#include "src/dictation/controller/steps.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/unicode_text.h"
#include "src/dictation/controller/blocks.h"
#include "src/dictation/controller/cues.h"
#include "src/dictation/paste/caret_fit.h"
#include "src/recognition/split.h"
#include "src/store/history/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::dictation {
namespace {

using namespace controller_steps;

// ---- the event step ----

void start_of_dictation(DictationController &s, Clock::time_point now) {
  emit(s, "dictation-state", true);
  bool cold = !s.watch.stream;
  if (s.watch.stream) {
    if (auto reason = s.deps.mic_stale_reason(*s.watch.stream)) {
      logger.info("dictation: mic {} is stale ({}), reopening", s.watch.stream->name, *reason);
      cold = true;
    } else {
      logger.info("dictation: reusing mic {}", s.watch.stream->name);
    }
  }
  if (cold) {
    auto fresh = s.deps.open_mic("");
    s.watch.stream = std::move(fresh);
  }
  s.watch.cold = cold;
  s.watch.last_announced_name.reset();
  perf::log_perf("dictation_press", {{"cold", std::uint64_t{cold ? 1u : 0u}}});
  start_dictation_mic(s);
  reset_press_watch(s, now);
}

// The remembered window stays where it is: the press that follows decides what to keep.
void restore_focus_after_bar_click(DictationController &s) {
  s.deps.finish.restore_focus_after_bar_click(s.pending_target ? s.pending_target : s.target);
}

void on_press(DictationController &s, bool from_bar) {
  (void)s.deps.signals->take_press_pending();
  const Clock::time_point now = s.deps.now();
  if (s.phase.kind == PhaseKind::Idle) {
    if (!s.speech_model && s.voice_engine != kNoEngine && s.deps.signed_in())
      show_bar(s, VoiceBarState::GettingReady);
    ensure_dictation_engine(s, s.voice_engine);
    if (s.phase.kind == PhaseKind::Idle) s.mic_is_bluetooth = s.deps.next_mic_is_bluetooth();
  }
  PressOutcome outcome = PressOutcome::Nothing;
  if (!from_bar) {
    outcome = decide_press(s, now);
  } else {
    restore_focus_after_bar_click(s);
    if (s.phase.kind == PhaseKind::HandsFree) {
      finish_dictation(s, now, "bar mic");
      return;
    }
    if (s.phase.kind != PhaseKind::Idle) return;
    outcome = decide_press(s, now);
    s.press_handled = false;
    if (outcome == PressOutcome::Started) {
      s.target = std::move(s.pending_target);
      s.pending_target.reset();
      s.phase = Phase{.kind = PhaseKind::HandsFree, .started_at = now, .last_voice_at = now};
      if (!s.cue_pending) show_bar(s, VoiceBarState::HandsFree);
    }
  }
  switch (outcome) {
  case PressOutcome::Nothing: return;
  case PressOutcome::NeedsAccessibility:
    s.deps.bring_main_forward();
    emit(s, "dictation-needs-accessibility", nlohmann::json());
    return;
  case PressOutcome::NeedsSignIn:
    logger.info("dictation: signed out, asked to sign in");
    s.deps.bring_main_forward();
    emit(s, "dictation-needs-sign-in", nlohmann::json());
    return;
  case PressOutcome::Started: start_of_dictation(s, now); return;
  }
}

void on_mic_audio(DictationController &s, const std::vector<std::int16_t> &block) {
  const Clock::time_point now = s.deps.now();
  s.watch.got_audio = true;
  if (s.phase.kind != PhaseKind::Idle) {
    const float level = peak_level(block);
    if (!std::isnan(level)) s.watch.peak = std::max(s.watch.peak, level);
    if (!s.watch.first_sound &&
        std::any_of(block.begin(), block.end(), [](std::int16_t v) { return v != 0; })) {
      s.watch.first_sound = now - s.watch.mic_opened_at;
      if (auto since = perf::since_hotkey_down())
        perf::log_perf("dictation_first_sound",
                       {{"after_play_ms", *s.watch.first_sound}, {"hotkey_to_sound_ms", *since}});
      else
        perf::log_perf("dictation_first_sound", {{"after_play_ms", *s.watch.first_sound}});
    }
  }
  process_mic_block(s, block);
  s.watch.last_audio_at = now;
  s.watch.gap_warned = false;
}

std::vector<Snippet> read_snippets(const nlohmann::json &list) {
  std::vector<Snippet> out;
  if (!list.is_array()) return out;
  for (const auto &item : list)
    if (item.is_object() && item.contains("trigger") && item["trigger"].is_string() &&
        item.contains("text") && item["text"].is_string())
      out.push_back({item["trigger"].get<std::string>(), item["text"].get<std::string>()});
  return out;
}

// The setting events: they only change the record's copies.
bool apply_setting(DictationController &s, const dictation::DictationEvent &event) {
  return std::visit(
      [&](const auto &e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::SetPolish>) {
          s.cloud_polish = e.cloud_polish;
          s.auto_polish = e.auto_polish;
          s.polish_selection = e.cloud_polish_selection;
        } else if constexpr (std::is_same_v<E, ev::SetLanguage>) {
          s.language = e.language;
        } else if constexpr (std::is_same_v<E, ev::SetSnippets>) {
          s.snippets = read_snippets(e.snippets);
        } else if constexpr (std::is_same_v<E, ev::SetStyles>) {
          s.styles = e.styles;
        } else if constexpr (std::is_same_v<E, ev::SetCues>) {
          s.sounds = e.sounds;
          s.mute_media = e.mute_media;
        } else if constexpr (std::is_same_v<E, ev::SetDictionary>) {
          s.dictionary = e.words;
        } else if constexpr (std::is_same_v<E, ev::SetHistory>) {
          s.excluded_apps = e.excluded_apps;
          s.keep_history = e.on;
          s.deps.finish.history_rules_changed(e.on, e.excluded_apps);
        } else {
          return false;
        }
        return true;
      },
      event);
}

void on_release(DictationController &s) {
  if (s.stop_pressed_at) {
    s.press_handled = false;
    finish_dictation(s, *s.stop_pressed_at, "second press");
    return;
  }
  if (s.phase.kind != PhaseKind::Held) {
    s.press_handled = false;
    return;
  }
  const Clock::time_point now = s.deps.now();
  const Duration elapsed = now - s.phase.pressed_at;
  if (elapsed >= kTapLimit) {
    for (auto &event : s.deps.take_tail(kReleaseTail)) {
      if (auto *block = std::get_if<ev::MicAudio>(&event))
        on_mic_audio(s, block->samples);
      else
        (void)apply_setting(s, event); // a setting changed meanwhile still counts
    }
  }
  s.press_handled = false;
  if (s.phase.kind != PhaseKind::Held) return;
  if (elapsed >= kTapLimit)
    finish_dictation(s, now, "released");
  else
    s.phase = Phase{.kind = PhaseKind::Tapped, .released_at = now};
}

void on_voice_ready(DictationController &s, std::optional<std::uint8_t> engine) {
  bool wanted = true;
  if (engine) {
    s.voice_engine = *engine;
    wanted = !(*engine != kNoEngine && !s.speech_model && !s.auth_seen);
  } else {
    s.auth_seen = true;
  }
  if (wanted && s.phase.kind == PhaseKind::Idle) preload_engine_low_priority(s, s.voice_engine);
}

void on_warm_up(DictationController &s) {
  s.deps.signals->run_lowered([&] {
    if (s.phase.kind != PhaseKind::Idle || !s.speech_model) return;
    const std::vector<float> silence(8000, 0.0f);
    (void)engine::model_transcribe(
        *s.speech_model, silence,
        engine::TranscribeOptions{.vocabulary = s.dictionary, .language = s.language});
  });
}

void handle_event(DictationController &s, dictation::DictationEvent &event) {
  if (apply_setting(s, event)) return;
  std::visit(
      [&](auto &e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::ShortcutDown>) {
          on_press(s, false);
        } else if constexpr (std::is_same_v<E, ev::BarDictate>) {
          on_press(s, true);
        } else if constexpr (std::is_same_v<E, ev::ShortcutUp>) {
          on_release(s);
        } else if constexpr (std::is_same_v<E, ev::BarHover>) {
          s.pending_target = e.entered ? s.deps.finish.foreground_window() : std::nullopt;
        } else if constexpr (std::is_same_v<E, ev::BarCancel>) {
          restore_focus_after_bar_click(s);
          cancel_dictation(s);
        } else if constexpr (std::is_same_v<E, ev::Escape>) {
          cancel_dictation(s);
        } else if constexpr (std::is_same_v<E, ev::MicAudio>) {
          on_mic_audio(s, e.samples);
        } else if constexpr (std::is_same_v<E, ev::VoiceReady>) {
          on_voice_ready(s, e.engine);
        } else if constexpr (std::is_same_v<E, ev::AuthChanged>) {
          on_voice_ready(s, std::nullopt);
        } else if constexpr (std::is_same_v<E, ev::WarmUp>) {
          on_warm_up(s);
        } else if constexpr (std::is_same_v<E, ev::PasteLast>) {
          if (s.phase.kind != PhaseKind::Idle || !s.last_dictation) return;
          s.deps.metric_sink(s.last_dictation->engine, metric::PasteLast{});
          s.last_dictation->window = s.deps.finish.foreground_window();
          s.deps.finish.paste_or_show_unpasted(s.last_dictation->text);
        } else if constexpr (std::is_same_v<E, ev::Paste>) {
          // Gives the command's window time to hand the focus back first.
          std::this_thread::sleep_for(milliseconds(200));
          if (s.phase.kind == PhaseKind::Idle) s.deps.finish.paste_or_show_unpasted(e.text);
        } else {
          // The in-place polish events belong to the polish side, which is not part of this
          // build: they do nothing.
          logger.debug("dictation: polish is not available in this build");
        }
      },
      event);
}

// ---- the loop's own steps ----

void reopen_at_start(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  if (w.reopened) return;
  const Duration limit = w.cold ? Duration(seconds(1)) : Duration(milliseconds(300));
  const Duration open_for = now - w.mic_opened_at;
  const bool bluetooth_cold =
      w.cold && w.stream && w.stream->transport == mic_choice::MicTransport::Bluetooth;
  std::string_view why;
  if (!w.got_audio && open_for >= limit)
    why = "no audio";
  else if (w.got_audio && !w.first_sound && open_for >= limit + seconds(1) && !bluetooth_cold)
    why = "only exact zeros";
  else
    return;
  logger.info("dictation: {} {} after start, reopening the mic", why, format_duration(open_for));
  close_mic(s);
  s.watch.stream = s.deps.open_mic("");
  start_dictation_mic(s);
  w.mic_opened_at = now;
  w.reopened = true;
}

void warn_gap(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  if (!w.got_audio || w.gap_warned || now - w.last_audio_at <= seconds(1)) return;
  w.gap_warned = true;
  if (w.stream)
    logger.warn("dictation: mic {} ({}) sent no audio for {} ms mid-press", w.stream->name,
                transport_name(w.stream->transport), ms_of(now - w.last_audio_at));
}

void reopen_mid_press(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  if (w.midpress_reopens >= 2) return;
  const bool failed = w.stream && w.stream->failed && w.stream->failed->load();
  const bool quiet = !failed && w.first_sound && now - w.last_audio_at > seconds(1);
  if (!failed && !quiet) return;
  if (w.stream) {
    w.last_mic_name = w.stream->name;
    w.last_mic_transport = w.stream->transport;
    close_mic(s);
  }
  w.stream = s.deps.open_mic(w.last_mic_name);
  start_dictation_mic(s);
  ++w.midpress_reopens;
  const std::string outcome =
      w.stream
          ? fmt::format("switched to {} ({})", w.stream->name, transport_name(w.stream->transport))
          : fmt::format("no mic opened (try {} of {})", w.midpress_reopens, 2);
  logger.info("dictation: mic {} ({}) gone mid-press ({}), {}, {} ms after its last audio",
              w.last_mic_name, transport_name(w.last_mic_transport),
              failed ? "stream error" : "no audio", outcome, ms_of(now - w.last_audio_at));
  w.last_audio_at = now;
  w.reopened = true;
}

void phase_timers(DictationController &s, Clock::time_point now) {
  if (s.phase.kind == PhaseKind::Tapped) {
    if (now - s.phase.released_at > kDoubleTap) {
      set_bar_active(s, false);
      set_bar(s, VoiceBarState::Hidden);
      end_press(s, "single tap");
    }
    return;
  }
  if (s.phase.kind != PhaseKind::HandsFree) return;
  if (s.stop_pressed_at) {
    if (now - *s.stop_pressed_at < kStopKeyWait) return;
    logger.warn("dictation: the dictate key was not let go within 2 s of the stop, finishing");
    finish_dictation(s, *s.stop_pressed_at, "second press");
    return;
  }
  if (s.speech_seen) {
    s.phase.last_voice_at = now;
    s.speech_seen = false;
  }
  const Duration ran = now - s.phase.started_at;
  const Duration remaining = ran >= kMaxLength ? Duration::zero() : kMaxLength - ran;
  std::optional<Duration> silence_left;
  if (s.vad) {
    const Duration quiet = now - s.phase.last_voice_at;
    silence_left = quiet >= kSilenceLimit ? Duration::zero() : kSilenceLimit - quiet;
  }
  if (remaining == Duration::zero()) {
    finish_dictation(s, now, "max length");
    return;
  }
  if (silence_left && *silence_left == Duration::zero()) {
    finish_dictation(s, now, "silence");
    return;
  }
  const Duration nearest = silence_left ? std::min(remaining, *silence_left) : remaining;
  const bool ending = nearest <= kEndingNear;
  if (ending != s.phase.ending) {
    s.phase.ending = ending;
    if (!s.cue_pending) {
      set_bar_active(s, true);
      set_bar(s, ending ? VoiceBarState::Ending : VoiceBarState::HandsFree);
    }
  }
}

void end_of_press_report(DictationController &s) {
  emit(s, "dictation-state", false);
  PressWatch &w = s.watch;
  if (w.stream) {
    std::string line = fmt::format("dictation: mic {} ({}) heard peak {:.3f}, ", w.stream->name,
                                   transport_name(w.stream->transport), w.peak);
    line += w.first_sound ? fmt::format("first sound {} ms after start", ms_of(*w.first_sound))
                          : std::string("only exact zeros");
    if (w.reopened) line += " after a reopen";
    line += ", no probe during the press";
    logger.info("{}", line);
  }
  if (s.no_sound) {
    s.no_sound = false;
    if (w.stream) {
      logger.info("dictation: no sound from mic {}, closing it", w.stream->name);
      const bool headset = w.stream->transport == mic_choice::MicTransport::Bluetooth;
      emit(s, "dictation-no-sound",
           headset ? fmt::format("No sound from {}. Try again, or turn off Use headset mic.",
                                 w.stream->name)
                   : fmt::format("No sound from {}. Try again.", w.stream->name));
      close_mic(s);
    }
  } else if (w.stream) {
    if (w.stream->transport == mic_choice::MicTransport::Bluetooth)
      logger.info("dictation: closing the headset mic after the press");
    else
      logger.info("dictation: closing the mic after the press (opened per press)");
    close_mic(s);
  }
  if (s.speech_model) ensure_dictation_engine(s, s.voice_engine);
}

void idle_unload(DictationController &s) {
  const bool had_model = static_cast<bool>(s.speech_model);
  s.speech_model.reset();
  if (had_model && s.deps.release_model) s.deps.release_model();
  close_mic(s);
}

} // namespace

bool is_live(const Phase &phase) {
  return phase.kind != PhaseKind::Idle;
}

const std::vector<std::string> &default_excluded_apps() {
  return history::default_excluded_apps();
}

DictationController make_dictation_controller(ControllerDeps deps) {
  fill_default_hooks(deps);
  DictationController s;
  s.deps = std::move(deps);
  s.language = s.deps.language;
  s.excluded_apps = default_excluded_apps();
  s.watch.mic_opened_at = s.deps.now();
  s.watch.last_audio_at = s.watch.mic_opened_at;
  return s;
}

Duration receive_timeout(const DictationController &s) {
  if (is_live(s.phase)) return kLiveWait;
  if (auto deadline = s.deps.finish.pending_restore_deadline()) {
    const auto now = s.deps.now();
    return *deadline > now ? Duration(*deadline - now) : Duration::zero();
  }
  return kIdleWait;
}

std::vector<std::string> take_remaining_text(DictationController &state) {
  return take_remaining(state);
}

void handle_dictation_event(DictationController &s,
                            std::optional<dictation::DictationEvent> event) {
  const bool was_live = is_live(s.phase);
  if (event) {
    try {
      handle_event(s, *event);
    } catch (...) {
      logger.error("dictation: handling an event panicked, back to idle: {}",
                   current_exception_text());
      s.deps.report_metric(metric::AppError{
          .kind = MetricStage::WorkerPanic, .status = std::nullopt, .attempt = std::nullopt});
      if (is_live(s.phase)) {
        set_bar_active(s, false);
        set_bar(s, VoiceBarState::Hidden);
        end_press(s, "panicked");
      }
      // A press that was live when the pass began is reported by its end below.
      if (!was_live) emit(s, "dictation-state", false);
    }
  } else if (!was_live && !s.deps.finish.pending_restore_deadline()) {
    idle_unload(s);
  }
  const Clock::time_point now = s.deps.now();
  if (is_live(s.phase)) {
    reopen_at_start(s, now);
    warn_gap(s, now);
    reopen_mid_press(s, now);
  }
  s.deps.finish.settle_pending_restore(now);
  if (s.cue_pending && s.sound_seen && is_live(s.phase)) start_cue_now(s, now);
  // The start cue is heard whole before the output goes quiet.
  const bool cue_playing = s.deps.player && s.deps.player->busy();
  const bool recording = s.phase.kind == PhaseKind::Held || s.phase.kind == PhaseKind::HandsFree;
  if (s.deps.media) s.deps.media->step(now, recording && !cue_playing, s.cue_played_at);
  phase_timers(s, now);
  s.deps.live->store(is_live(s.phase));
  if (was_live && !is_live(s.phase)) end_of_press_report(s);
}

void run_dictation_controller(DictationController &s,
                              Receiver<dictation::DictationEvent> &receiver) {
  s.deps.take_tail = [&receiver](Duration tail) {
    std::vector<dictation::DictationEvent> events;
    const auto deadline = Clock::now() + tail;
    for (auto now = Clock::now(); now < deadline; now = Clock::now())
      if (auto event = receiver.recv_for(deadline - now))
        events.push_back(std::move(*event));
      else if (receiver.closed())
        break;
    return events;
  };
  for (;;) {
    auto event = receiver.recv_for(receive_timeout(s));
    if (!event && receiver.closed()) break;
    handle_dictation_event(s, std::move(event));
  }
  end_dictation_at_exit(s);
}

void end_dictation_at_exit(DictationController &s) {
  if (!is_live(s.phase)) return;
  end_press(s, "quit");
  s.deps.live->store(false);
  // The end of a press as the loop makes it, without bringing the voice model in line: nothing
  // is loaded on the way out.
  emit(s, "dictation-state", false);
  close_mic(s);
}

} // namespace tessaly::dictation
