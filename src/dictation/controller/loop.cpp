// The loop's own steps between events: reopening the microphone, the phase timers, the report at
// a press's end and unloading the engine when idle.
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

// ---- the loop's own steps ----

void reopen_at_start(DictationController &s, Clock::time_point now) {
  // One flag covers both reopen paths: reopen_mid_press sets it too, so after either kind of
  // reopen this start check no longer acts.
  PressWatch &w = s.watch;
  if (w.reopened) return;
  // A mic that has delivered nothing is reopened after 300 ms, or after 1 s when cold. One that
  // delivers only zeros gets a second longer: 1.3 s warm, 2 s cold.
  const Duration limit = w.cold ? Duration(seconds(1)) : Duration(milliseconds(300));
  const Duration open_for = now - w.mic_opened_at;
  // A cold Bluetooth mic is exempt from the zeros rule only; if it delivers no audio at all, it is
  // still reopened after 1 s.
  const bool bluetooth_cold =
      w.cold && w.stream && w.stream->transport == devices::mic_choice::MicTransport::Bluetooth;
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

// Only logs, and once until gap_warned is cleared. It needs earlier audio, so a mic that never
// started is left to reopen_at_start.
void warn_gap(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  if (!w.got_audio || w.gap_warned || now - w.last_audio_at <= seconds(1)) return;
  w.gap_warned = true;
  if (w.stream)
    logger.warn("dictation: mic {} ({}) sent no audio for {} ms mid-press", w.stream->name,
                transport_name(w.stream->transport), ms_of(now - w.last_audio_at));
}

// Replaces a mic that fails or goes quiet during a press, at most twice per count in
// midpress_reopens. A stream error acts at once; silence needs a first sound and then more than 1
// s without audio.
void reopen_mid_press(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  if (w.midpress_reopens >= 2) return;
  const bool failed = w.stream && w.stream->failed && w.stream->failed->load();
  const bool quiet = !failed && w.first_sound && now - w.last_audio_at > seconds(1);
  if (!failed && !quiet) return;
  // The name and transport are saved before the close and kept in the watch, so a second try still
  // knows which mic to ask for when the first one opened nothing.
  if (w.stream) {
    w.last_mic_name = w.stream->name;
    w.last_mic_transport = w.stream->transport;
    close_mic(s);
  }
  w.stream = s.deps.open_mic(w.last_mic_name);
  start_dictation_mic(s);
  // Counted whether or not a mic opened, so failed opens use up the tries as well.
  ++w.midpress_reopens;
  const std::string outcome =
      w.stream
          ? fmt::format("switched to {} ({})", w.stream->name, transport_name(w.stream->transport))
          : fmt::format("no mic opened (try {} of {})", w.midpress_reopens, 2);
  logger.info("dictation: mic {} ({}) gone mid-press ({}), {}, {} ms after its last audio",
              w.last_mic_name, transport_name(w.last_mic_transport),
              failed ? "stream error" : "no audio", outcome, ms_of(now - w.last_audio_at));
  // Restarts the quiet clock, giving the new mic a full second before it can count as gone. It
  // must follow the log line above, which measures from the old value.
  w.last_audio_at = now;
  w.reopened = true;
}

// Called with the current time, it ends a lone tap once the double-tap window has passed, and ends
// a hands-free dictation on a stuck stop key, the length limit or silence. Other phases are left
// alone.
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
  // While a stop press is pending, the length and silence limits below are not checked. The finish
  // is given the moment of the press, not the end of the wait.
  if (s.stop_pressed_at) {
    if (now - *s.stop_pressed_at < kStopKeyWait) return;
    logger.warn("dictation: the dictate key was not let go within 2 s of the stop, finishing");
    finish_dictation(s, *s.stop_pressed_at, "second press");
    return;
  }
  // speech_seen is a one-shot flag: it is consumed here, and the silence clock restarts at this
  // step's time rather than at the exact moment of speech.
  if (s.speech_seen) {
    s.phase.last_voice_at = now;
    s.speech_seen = false;
  }
  const Duration ran = now - s.phase.started_at;
  // Both remainders are clamped to zero, which lets the checks below test for equality even when a
  // step arrives late.
  const Duration remaining = ran >= kMaxLength ? Duration::zero() : kMaxLength - ran;
  // Stays empty without a voice detector, and then only the length limit can end the dictation.
  std::optional<Duration> silence_left;
  if (s.vad) {
    const Duration quiet = now - s.phase.last_voice_at;
    silence_left = quiet >= kSilenceLimit ? Duration::zero() : kSilenceLimit - quiet;
  }
  // Tested before silence, so when both limits are due the reason given is "max length".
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
  // The bar is touched only when the state flips. It can flip back: new speech refills the silence
  // time, and the ending display is withdrawn if the length limit is not near too.
  if (ending != s.phase.ending) {
    s.phase.ending = ending;
    if (!s.cue_pending) {
      set_bar_active(s, true);
      set_bar(s, ending ? VoiceBarState::Ending : VoiceBarState::HandsFree);
    }
  }
}

// Reports on the press's mic, then closes it on both the silent and the normal path. The report
// and the messages come first because they read the stream's name and transport.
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
      const bool headset = w.stream->transport == devices::mic_choice::MicTransport::Bluetooth;
      emit(s, "dictation-no-sound",
           headset ? fmt::format("No sound from {}. Try again, or turn off Use headset mic.",
                                 w.stream->name)
                   : fmt::format("No sound from {}. Try again.", w.stream->name));
      close_mic(s);
    }
  } else if (w.stream) {
    if (w.stream->transport == devices::mic_choice::MicTransport::Bluetooth)
      logger.info("dictation: closing the headset mic after the press");
    else
      logger.info("dictation: closing the mic after the press (opened per press)");
    close_mic(s);
  }
  if (s.speech_model) ensure_dictation_engine(s, s.voice_engine);
}

// Whether a model was held is noted before the reset, since release_model should run only if there
// was one, and only after this reference is dropped.
void idle_unload(DictationController &s) {
  const bool had_model = static_cast<bool>(s.speech_model);
  s.speech_model.reset();
  if (had_model && s.deps.release_model) s.deps.release_model();
  close_mic(s);
}

} // namespace tessaly::dictation::controller_steps
