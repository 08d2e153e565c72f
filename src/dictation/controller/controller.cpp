// The dictation controller's event step and its loop, over the steps a press meets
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

void handle_event(DictationController &s, dictation::DictationEvent &event) {
  // Settings are taken first and end the step here; whatever is left is dispatched by its type,
  // and a type without a branch does nothing.
  if (apply_setting(s, event)) return;
  std::visit(
      [&](auto &e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::ShortcutDown>) {
          on_press(s, PressFrom::Shortcut);
        } else if constexpr (std::is_same_v<E, ev::BarDictate>) {
          on_press(s, PressFrom::Bar);
        } else if constexpr (std::is_same_v<E, ev::ToggleHandsFree>) {
          on_press(s, PressFrom::Toggle);
        } else if constexpr (std::is_same_v<E, ev::ShortcutUp>) {
          on_release(s);
        } else if constexpr (std::is_same_v<E, ev::BarHover>) {
          // The window in front is noted as the pointer enters the bar and forgotten as it leaves.
          s.pending_target = e.entered ? s.deps.finish.foreground_window() : std::nullopt;
        } else if constexpr (std::is_same_v<E, ev::BarCancel>) {
          // The focus goes back first, because the cancel may still recognise the pending audio
          // before it returns.
          restore_focus_after_bar_click(s);
          cancel_dictation(s);
        } else if constexpr (std::is_same_v<E, ev::Escape>) {
          cancel_dictation(s);
        } else if constexpr (std::is_same_v<E, ev::MicAudio>) {
          on_mic_audio(s, e.samples);
        } else if constexpr (std::is_same_v<E, ev::VoiceReady>) {
          on_voice_ready(s, e.engine);
        } else if constexpr (std::is_same_v<E, ev::AuthChanged>) {
          // A change of sign-in takes the same step as a ready voice model, only with no engine
          // named.
          on_voice_ready(s, std::nullopt);
        } else if constexpr (std::is_same_v<E, ev::WarmUp>) {
          on_warm_up(s);
        } else if constexpr (std::is_same_v<E, ev::PasteLast>) {
          // Ignored during a press. The record's window is renewed below, since the text now goes
          // to the window in front and not to the one it was dictated in.
          if (s.phase.kind != PhaseKind::Idle || !s.last_dictation) return;
          s.deps.metric_sink(s.last_dictation->engine, cloud::metric::PasteLast{});
          s.last_dictation->window = s.deps.finish.foreground_window();
          s.deps.finish.paste_or_show_unpasted(s.last_dictation->text);
        } else if constexpr (std::is_same_v<E, ev::Paste>) {
          // Gives the command's window time to hand the focus back first.
          std::this_thread::sleep_for(milliseconds(200));
          // The sleep holds the controller thread, so other events wait meanwhile; during a press
          // the text is dropped.
          if (s.phase.kind == PhaseKind::Idle) s.deps.finish.paste_or_show_unpasted(e.text);
        } else if constexpr (std::is_same_v<E, ev::PolishLast>) {
          polish_last(s);
        } else if constexpr (std::is_same_v<E, ev::PolishSelection>) {
          polish_selection(s);
        } else if constexpr (std::is_same_v<E, ev::ChangesUndo>) {
          undo_polish_changes(s);
        } else if constexpr (std::is_same_v<E, ev::ChangesRetry>) {
          retry_polish_changes(s);
        } // the settings were taken by apply_setting
      },
      event);
}

} // namespace

bool is_live(const Phase &phase) {
  return phase.kind != PhaseKind::Idle;
}

const std::vector<std::string> &default_excluded_apps() {
  return store::history::default_excluded_apps();
}

DictationController make_dictation_controller(ControllerDeps deps) {
  // The hooks are filled in before the move, and `now` is called only after it, through the
  // record's own copy.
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
    // A deadline already passed gives a zero wait, so the next pass settles the restore at once.
    return *deadline > now ? Duration(*deadline - now) : Duration::zero();
  }
  return kIdleWait;
}

std::vector<std::string> take_remaining_text(DictationController &state) {
  return take_remaining(state);
}

void handle_dictation_event(DictationController &s,
                            std::optional<dictation::DictationEvent> event) {
  // Taken before the event is handled, so the last line of the pass notices a press that ended in
  // it, whether the event, an exception or a timer ended it.
  const bool was_live = is_live(s.phase);
  if (event) {
    try {
      handle_event(s, *event);
    } catch (...) {
      logger.error("dictation: handling an event panicked, back to idle: {}",
                   current_exception_text());
      s.deps.report_metric(cloud::metric::AppError{.kind = cloud::MetricStage::WorkerPanic,
                                                   .status = std::nullopt,
                                                   .attempt = std::nullopt});
      // The exception stops here, so the thread lives on; a press caught halfway is ended without
      // text and its bar hidden.
      if (is_live(s.phase)) {
        set_bar_active(s, false);
        set_bar(s, VoiceBarState::Hidden);
        end_press(s, "panicked");
      }
      // A press that was live when the pass began is reported by its end below.
      if (!was_live) emit(s, "dictation-state", false);
    }
  } else if (!was_live && !s.deps.finish.pending_restore_deadline()) {
    // Reached only when the wait ran out with no press and no clipboard restore pending. A wake-up
    // for the restore comes after a much shorter wait, so it must not count as idleness.
    idle_unload(s);
  }
  // One reading of the clock serves all the housekeeping below, so its steps agree on the time.
  const Clock::time_point now = s.deps.now();
  if (is_live(s.phase)) {
    reopen_at_start(s, now);
    warn_gap(s, now);
    reopen_mid_press(s, now);
  }
  s.deps.finish.settle_pending_restore(now);
  // A cue held back at the press starts here, once the microphone has delivered sound.
  if (s.cue_pending && s.sound_seen && is_live(s.phase)) start_cue_now(s, now);
  // The start cue is heard whole before the output goes quiet.
  const bool cue_playing = s.deps.player && s.deps.player->busy();
  // A tapped press waiting for its second tap does not count as recording. The media step runs in
  // idle passes too, with recording false.
  const bool recording = s.phase.kind == PhaseKind::Held || s.phase.kind == PhaseKind::HandsFree;
  if (s.deps.media) s.deps.media->step(now, recording && !cue_playing, s.cue_played_at);
  phase_timers(s, now);
  // Stored after the timers, which can still end the press; the report of the end comes last for
  // the same reason.
  s.deps.live->store(is_live(s.phase));
  if (was_live && !is_live(s.phase)) end_of_press_report(s);
}

void run_dictation_controller(DictationController &s,
                              Receiver<dictation::DictationEvent> &receiver) {
  // Set here because only the loop knows the receiver. The hook keeps a reference to it, so the
  // receiver must outlive every call of the hook.
  s.deps.take_tail = [&receiver](Duration tail) {
    std::vector<dictation::DictationEvent> events;
    const auto deadline = Clock::now() + tail;
    // Events of all kinds are collected in their order, not just audio, so the caller has to deal
    // with each. Without the check for a closed receiver the loop could spin until the deadline.
    for (auto now = Clock::now(); now < deadline; now = Clock::now())
      if (auto event = receiver.recv_for(deadline - now))
        events.push_back(std::move(*event));
      else if (receiver.closed())
        break;
    return events;
  };
  for (;;) {
    auto event = receiver.recv_for(receive_timeout(s));
    // An empty result alone is only a time-out, which still needs its pass; the loop ends when the
    // receiver is closed as well.
    if (!event && receiver.closed()) break;
    handle_dictation_event(s, std::move(event));
  }
  end_dictation_at_exit(s);
}

void end_dictation_at_exit(DictationController &s) {
  // With no press live there is nothing to undo, and the front end is not told again.
  if (!is_live(s.phase)) return;
  end_press(s, "quit");
  s.deps.live->store(false);
  // The end of a press as the loop makes it, without bringing the voice model in line: nothing
  // is loaded on the way out.
  emit(s, "dictation-state", false);
  close_mic(s);
}

} // namespace tessaly::dictation
