// A press and its release, the setting events and the engine's readiness as the events bring them.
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
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace tessaly::dictation::controller_steps {

// ---- the event step ----

void start_of_dictation(DictationController &s, Clock::time_point now) {
  // The interface is told before the microphone is touched, so it need not wait for a cold open.
  emit(s, "dictation-state", true);
  bool cold = !s.watch.stream;
  if (s.watch.stream) {
    // An open stream is reused unless a reason is given why it is stale. A missing and a stale
    // stream both count as cold and lead to a new one.
    if (auto reason = s.deps.mic_stale_reason(*s.watch.stream)) {
      logger.info("dictation: mic {} is stale ({}), reopening", s.watch.stream->name, *reason);
      cold = true;
    } else {
      logger.info("dictation: reusing mic {}", s.watch.stream->name);
    }
  }
  if (cold) {
    // The new stream is obtained before the old one is replaced, so a stale stream is let go only
    // after the open call has returned.
    auto fresh = s.deps.open_mic("");
    s.watch.stream = std::move(fresh);
  }
  s.watch.cold = cold;
  s.watch.last_announced_name.reset();
  cloud::perf::log_perf("dictation_press", {{"cold", std::uint64_t{cold ? 1u : 0u}}});
  start_dictation_mic(s);
  // The time passed on was read at the beginning of on_press, before the engine and microphone
  // work, so the watch is reset to the press and not to the end of the opening.
  reset_press_watch(s, now);
}

// The remembered window stays where it is: the press that follows decides what to keep.
void restore_focus_after_bar_click(DictationController &s) {
  // A window remembered for the coming press goes first, otherwise the one of the current
  // dictation is used. Both are only read here, since on_press may still need them.
  s.deps.finish.restore_focus_after_bar_click(s.pending_target ? s.pending_target : s.target);
}

// A shortcut press leaves the phase to decide_press and is completed by on_release. A press from
// elsewhere works as a switch: it starts a hands-free dictation from idle and finishes one that is
// running.
void on_press(DictationController &s, PressFrom from) {
  (void)s.deps.signals->take_press_pending();
  const Clock::time_point now = s.deps.now();
  if (s.phase.kind == PhaseKind::Idle) {
    if (!s.speech_model && s.voice_engine != kNoEngine && s.deps.signed_in())
      show_bar(s, VoiceBarState::GettingReady);
    ensure_dictation_engine(s, s.voice_engine);
    // The kind of microphone is asked for only while idle, so a press that ends a dictation does
    // not change the answer its start got.
    if (s.phase.kind == PhaseKind::Idle) s.mic_is_bluetooth = s.deps.next_mic_is_bluetooth();
  }
  PressOutcome outcome = PressOutcome::Nothing;
  if (from == PressFrom::Shortcut) {
    outcome = decide_press(s, now);
  } else {
    const bool bar = from == PressFrom::Bar;
    if (bar) restore_focus_after_bar_click(s);
    if (s.phase.kind == PhaseKind::HandsFree) {
      finish_dictation(s, now, bar ? "bar mic" : "second press");
      return;
    }
    // Hands-free was dealt with above, so this ignores the button in the other busy phases, for
    // example while the shortcut is held.
    if (s.phase.kind != PhaseKind::Idle) return;
    outcome = decide_press(s, now);
    // For the shortcut on_release clears this flag. A button press is complete at once, so it is
    // cleared here and does not block the next press.
    s.press_handled = false;
    if (outcome == PressOutcome::Started) {
      // Without a remembered window the first audio block takes the one in front.
      if (bar) {
        s.target = std::move(s.pending_target);
        // Moving from an optional leaves it engaged with an emptied value, so it has to be reset
        // or the next press would find a hollow window.
        s.pending_target.reset();
      }
      // The phase is set to hands-free whatever decide_press left there. The last voice time
      // starts at the press, so silence is not measured from an earlier dictation.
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
    // The first sound is the first block with a sample other than zero. Blocks of pure zeros, as a
    // device may deliver while it wakes, do not count.
    if (!s.watch.first_sound &&
        std::any_of(block.begin(), block.end(), [](std::int16_t v) { return v != 0; })) {
      s.watch.first_sound = now - s.watch.mic_opened_at;
      if (auto since = cloud::perf::since_hotkey_down())
        cloud::perf::log_perf("dictation_first_sound", {{"after_play_ms", *s.watch.first_sound},
                                                        {"hotkey_to_sound_ms", *since}});
      else
        cloud::perf::log_perf("dictation_first_sound", {{"after_play_ms", *s.watch.first_sound}});
    }
  }
  process_mic_block(s, block);
  // This is the time read before processing, which may include recognising a whole piece. Reading
  // the clock here instead would make the audio look more recent than it is.
  s.watch.last_audio_at = now;
  s.watch.gap_warned = false;
}

std::vector<Snippet> read_snippets(const nlohmann::json &list) {
  std::vector<Snippet> out;
  // Anything but a list gives no snippets, which then replace the old ones. Inside a list, an
  // entry without both strings is skipped and the others are kept.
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
          // History rules are also handed on to the finishing hooks, besides being stored in the
          // record.
          s.deps.finish.history_rules_changed(e.on, e.excluded_apps);
        } else {
          // An event that is no setting changes nothing and gives false, so a caller can tell it
          // was not handled.
          return false;
        }
        return true;
      },
      event);
}

void on_release(DictationController &s) {
  // The second press already fixed the end. The dictation finishes with that time and not the time
  // of this release, matching process_mic_block, which has dropped audio since then.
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
  // A hold of at least kTapLimit also takes the audio that arrives just after the release, so the
  // last word is not clipped. The elapsed time was measured before that, so the extra audio cannot
  // turn a tap into a hold.
  if (elapsed >= kTapLimit) {
    for (auto &event : s.deps.take_tail(kReleaseTail)) {
      if (auto *block = std::get_if<ev::MicAudio>(&event))
        on_mic_audio(s, block->samples);
      else
        (void)apply_setting(s, event); // a setting changed meanwhile still counts
    }
  }
  s.press_handled = false;
  // Whole audio steps may have run in between, so the phase is tested again before it is acted on.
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
    // A chosen engine is not preloaded while no model is loaded and the sign-in state is unknown.
    // It is still stored, so the later call without an engine sets auth_seen and preloads it then.
    wanted = !(*engine != kNoEngine && !s.speech_model && !s.auth_seen);
  } else {
    s.auth_seen = true;
  }
  if (wanted && s.phase.kind == PhaseKind::Idle) preload_engine_low_priority(s, s.voice_engine);
}

void on_warm_up(DictationController &s) {
  s.deps.signals->run_lowered([&] {
    if (s.phase.kind != PhaseKind::Idle || !s.speech_model) return;
    // Half a second of silence at 16 kHz is run through the model and the result thrown away. It
    // uses the same words and language as a real piece, so first-use costs fall here and not on
    // the user's first piece.
    const std::vector<float> silence(8000, 0.0f);
    (void)recognition::model_transcribe(
        *s.speech_model, silence,
        recognition::TranscribeOptions{.vocabulary = s.dictionary, .language = s.language});
  });
}

} // namespace tessaly::dictation::controller_steps
