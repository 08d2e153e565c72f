// The record's small helpers and defaults, the voice bar and the front end, the engine's
// readiness and the dictation microphone.
#include "src/dictation/controller/steps.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/unicode_text.h"
#include "src/dictation/controller/blocks.h"
#include "src/dictation/controller/cues.h"
#include "src/dictation/paste/caret_fit.h"
#include "src/dictation/polish/tidy.h"
#include "src/recognition/split.h"
#include "src/store/history/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::dictation::controller_steps {

std::uint64_t ms_of(Duration d) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<milliseconds>(d).count()));
}

std::uint32_t word_count(std::string_view text) {
  return static_cast<std::uint32_t>(text::count_words(text));
}

// There is no default case, so a compiler that checks switches can point out a newly added kind
// here. Idle and a value outside the enum both end as "idle".
std::string_view mode_name(PhaseKind kind) {
  switch (kind) {
  case PhaseKind::Held: return "hold";
  case PhaseKind::Tapped: return "tap";
  case PhaseKind::HandsFree: return "hands-free";
  case PhaseKind::Idle: break;
  }
  return "idle";
}

// ensure_dictation_engine casts a raw byte to the enum, so a value matching no engine can arrive
// here and is logged as "Unknown".
std::string_view engine_debug_name(engine::Engine engine) {
  switch (engine) {
  case engine::Engine::Parakeet: return "Parakeet";
  case engine::Engine::WhisperTurbo: return "WhisperTurbo";
  case engine::Engine::WhisperSmall: return "WhisperSmall";
  }
  return "Unknown";
}

// Joins the words of all pieces with single spaces and ignores its second argument: {"so  then ",
// "we go"} becomes "so then we go". The space goes in only once something has been written, so
// blank pieces leave no stray spaces.
std::string default_tidy(std::span<const std::string> pieces, const std::optional<std::string> &) {
  std::string out;
  for (const auto &piece : pieces)
    for (std::string_view word : text::split_whitespace(piece)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
  return out;
}

std::string default_snippet_key(std::string_view text) {
  return polish::snippet_key(text);
}

// An absent name matches nothing. Entries are compared whole, with only ASCII case ignored:
// "Notes" matches "notes" but not "notes2".
bool listed(const std::vector<std::string> &list, const std::optional<std::string> &name) {
  return name && std::any_of(list.begin(), list.end(), [&](const std::string &entry) {
           return text::ascii_iequals(entry, *name);
         });
}

// Spacing and line breaks make no difference, but case and punctuation do: "a  b" equals "a b",
// while "A b" does not.
bool same_words(std::string_view a, std::string_view b) {
  return text::split_whitespace(a) == text::split_whitespace(b);
}

// Replaces only what is empty, so hooks the caller has set are kept and a second call changes
// nothing. The order matters in one place: paste_text must be filled before
// paste_or_show_unpasted, which copies it.
void fill_default_hooks(ControllerDeps &deps) {
  FinishHooks &h = deps.finish;
  // The defaults below capture this copy, so the bar has to be in deps before the call; one put
  // there later is not seen by them.
  auto bar = deps.bar;
  if (!h.foreground_window) h.foreground_window = [] { return std::optional<WindowTarget>(); };
  if (!h.restore_foreground)
    h.restore_foreground = [](const WindowTarget &, FinishHooks::TimePoint) { return true; };
  if (!h.restore_focus_after_bar_click)
    h.restore_focus_after_bar_click = [](const std::optional<WindowTarget> &) {};
  if (!h.foreground_exe_name) h.foreground_exe_name = [] { return std::optional<std::string>(); };
  // With no way to look at the focused field, the cautious answer is that it may hold a password.
  if (!h.focus_may_be_password) h.focus_may_be_password = [] { return true; };
  if (!h.text_before_caret) h.text_before_caret = [] { return std::optional<std::string>(); };
  if (!h.ensure_keyboard) h.ensure_keyboard = [] { return true; };
  if (!h.tidy_text) h.tidy_text = default_tidy;
  if (!h.snippet_key) h.snippet_key = default_snippet_key;
  if (!h.apply_app_style)
    h.apply_app_style = [](const nlohmann::json &, const std::optional<std::string> &,
                           const std::string &text) { return text; };
  // Answering false means nothing was pasted, which makes the default paste_or_show_unpasted put
  // the text on the bar.
  if (!h.paste_text) h.paste_text = [](const std::string &) { return false; };
  // The snippet, when there is one, is shown in place of the text. Nothing is stored, so no number
  // is returned.
  if (!h.keep_unpasted)
    h.keep_unpasted = [bar](const UnpastedDictation &kept) {
      if (bar) bar->show_unpasted(kept.snippet ? *kept.snippet : kept.text);
      return std::optional<std::int64_t>();
    };
  if (!h.save_dictation)
    h.save_dictation = [](const DictationEntry &) { return std::optional<std::int64_t>(); };
  if (!h.start_correction_learner) h.start_correction_learner = [](const std::string &) {};
  // The paste hook is copied at this moment. Were it still empty, calling the copy would throw
  // std::bad_function_call.
  if (!h.paste_or_show_unpasted)
    h.paste_or_show_unpasted = [paste = h.paste_text, bar](const std::string &text) {
      if (!paste(text) && bar) bar->show_unpasted(text);
    };
  if (!h.history_rules_changed)
    h.history_rules_changed = [](bool, const std::vector<std::string> &) {};
  if (!h.pending_restore_deadline)
    h.pending_restore_deadline = [] { return std::optional<FinishHooks::TimePoint>(); };
  if (!h.settle_pending_restore) h.settle_pending_restore = [](FinishHooks::TimePoint) {};
  if (!h.cloud_enabled) h.cloud_enabled = [] { return false; };
  // Fails at once with the cloud-disabled reason, in keeping with the default cloud_enabled, and
  // never uses up the wait it is given.
  if (!h.polish_and_wait)
    h.polish_and_wait = [](const std::string &, std::uint64_t, bool, std::chrono::milliseconds) {
      return polish::polish_failure(polish::kCloudDisabled);
    };
  // The sending half of the channel is gone when this returns, so no outcome ever comes through
  // the receiver.
  if (!h.spawn_polish_task)
    h.spawn_polish_task = [](const std::string &, std::uint64_t) {
      return make_channel<polish::PolishOutcome>().second;
    };
  if (!h.warm_up_polish) h.warm_up_polish = [] {};
  if (!h.update_history_text) h.update_history_text = [](std::int64_t, const std::string &) {};
  if (!h.show_polish_changes) h.show_polish_changes = [](const LastPolish &) {};
  if (!h.select_text_before_caret)
    h.select_text_before_caret = [](const std::string &) { return false; };
  if (!h.read_selected_text)
    h.read_selected_text = [] { return SelectedText{std::nullopt, "unreadable", "no reader"}; };
  if (!h.undo_by_chord)
    h.undo_by_chord = [](const std::string &, const std::string &) {
      return ChordUndo::Unreadable;
    };
  if (!h.replace_polished_text)
    h.replace_polished_text = [](const std::optional<WindowTarget> &, const std::string &,
                                 const std::string &) { return ReplaceResult::LeftAsIs; };
  if (!h.show_unpasted) h.show_unpasted = [](const std::string &, bool) {};
  if (!deps.emit) deps.emit = [](std::string_view, const nlohmann::json &) {};
  if (!deps.bring_main_forward) deps.bring_main_forward = [] {};
  if (!deps.open_mic)
    deps.open_mic = [](std::string_view) {
      return std::optional<devices::mic_choice::DictationMic>();
    };
  // Knows only one reason, a failure flagged by the stream itself. A microphone that carries no
  // flag is never stale.
  if (!deps.mic_stale_reason)
    deps.mic_stale_reason =
        [](const devices::mic_choice::DictationMic &mic) -> std::optional<std::string> {
      if (mic.failed && mic.failed->load()) return "stream error";
      return std::nullopt;
    };
  if (!deps.next_mic_is_bluetooth) deps.next_mic_is_bluetooth = [] { return false; };
  if (!deps.claim_escape) deps.claim_escape = [](bool) {};
  if (!deps.signed_in) deps.signed_in = [] { return true; };
  if (!deps.block_flag) deps.block_flag = std::make_shared<std::atomic<bool>>(false);
  if (!deps.live) deps.live = std::make_shared<std::atomic<bool>>(false);
  // preload_engine_low_priority uses signals without a check, so an object must exist even when
  // the caller gave none.
  if (!deps.signals) deps.signals = std::make_shared<PressSignals>(nullptr);
  if (!deps.metric_sink) deps.metric_sink = [](engine::Engine, const cloud::Metric &) {};
  if (!deps.report_metric) deps.report_metric = [](const cloud::Metric &) {};
  if (!deps.take_tail)
    deps.take_tail = [](Duration) { return std::vector<dictation::DictationEvent>(); };
}

// ---- the voice bar and the front end ----

void set_bar(DictationController &s, VoiceBarState state) {
  if (s.deps.bar) s.deps.bar->set_state(state);
}
void show_bar(DictationController &s, VoiceBarState state) {
  if (s.deps.bar) s.deps.bar->show_state(state);
}
void set_bar_active(DictationController &s, bool on) {
  if (s.deps.bar) s.deps.bar->set_active(on);
}
void emit(DictationController &s, std::string_view event, const nlohmann::json &payload) {
  s.deps.emit(event, payload);
}

void play(DictationController &s, bool rising) {
  if (!s.deps.player) return;
  const CueSounds &cues = cue_sounds();
  s.deps.player->play(rising ? cues.rising : cues.falling);
}

// The sink needs an engine to go with the metric, so without a loaded model the metric is dropped.
// A step that must report in that case too uses deps.report_metric, as start_dictation_mic does.
void report(DictationController &s, const cloud::Metric &metric) {
  if (s.speech_model) s.deps.metric_sink(recognition::model_engine(*s.speech_model), metric);
}

// ---- engine readiness ----

void ensure_dictation_engine(DictationController &s, std::uint8_t engine_code) {
  // Brings the loaded model in line with engine_code, then sees to the detector. After a failed
  // load s.speech_model stays empty, so the next call tries again.
  const auto started = s.deps.now();
  // Only the model is let go; a detector already loaded is kept for the next engine.
  if (engine_code == kNoEngine) {
    s.speech_model.reset();
    return;
  }
  const auto engine = static_cast<engine::Engine>(engine_code);
  // The old model is released before the new one is loaded, so the record never holds two. With
  // Parakeet loaded, a request for Parakeet keeps it and skips the loader, while one for
  // WhisperSmall drops it first.
  if (s.speech_model && recognition::model_engine(*s.speech_model) != engine)
    s.speech_model.reset();
  bool loaded = true;
  if (!s.speech_model) {
    // Starting from an error lets an absent loader take the same path as a failed load, with a log
    // line and a metric.
    tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError> model =
        tl::unexpected(engine::TranscribeError{.kind = engine::TranscribeErrorKind::Other,
                                               .detail = "no model loader"});
    if (s.deps.load_model) model = s.deps.load_model(engine);
    if (model) {
      s.speech_model = std::move(*model);
    } else {
      logger.warn("dictation: {} load failed: {}", engine_debug_name(engine),
                  engine::format_transcribe_error(model.error()));
      // Sent straight to the sink with the wanted engine, because report() would drop it while no
      // model is loaded.
      s.deps.metric_sink(engine,
                         cloud::metric::AppError{.kind = cloud::MetricStage::DictationModelLoad,
                                                 .status = std::nullopt,
                                                 .attempt = std::nullopt});
      loaded = false;
    }
  }
  // The detector is loaded only once a model is there, and kept from then on. Its failure leaves
  // dictation usable and is tried again at the next call.
  if (loaded && !s.vad && s.deps.load_vad) {
    if (auto vad = s.deps.load_vad())
      s.vad = std::move(*vad);
    else
      logger.warn("dictation: VAD load failed, every piece is transcribed: {}",
                  engine::format_transcribe_error(vad.error()));
  }
  logger.debug("dictation: voice load took {}", format_duration(s.deps.now() - started));
}

void preload_engine_low_priority(DictationController &s, std::uint8_t engine) {
  // The lambda borrows both arguments by reference, so it must have run to its end before
  // run_lowered returns.
  s.deps.signals->run_lowered([&] { ensure_dictation_engine(s, engine); });
}

// ---- the microphone ----

void start_dictation_mic(DictationController &s) {
  // The name stays empty when there is no stream, and that empty name is what the bar is then
  // told.
  const auto started = s.deps.now();
  std::string name;
  if (s.watch.stream) {
    const std::uint32_t r = s.watch.stream->rate;
    // Audio already buffered must have the same rate as the blocks to come, so it is converted
    // when the new stream differs. A rate of 0 is taken as unknown and changes nothing.
    // s.sample_rate must not be 0, as it is the divisor below.
    if (r != 0 && r != s.sample_rate) {
      const std::uint32_t old = s.sample_rate;
      s.pending_audio = resample_linear_i16(s.pending_audio, old, r);
      s.vad_audio = resample_linear_i16(s.vad_audio, old, r);
      // Keeps the elapsed time the same: 48000 samples at 48000 Hz become 16000 at 16000 Hz, still
      // one second. Multiplying first, in 64 bits, matters, since 16000 / 48000 alone would be 0.
      s.total_samples = static_cast<std::uint64_t>(r) * s.total_samples / old;
      s.sample_rate = r;
      // The level gathered so far was counted in samples of the old rate, so it starts over.
      s.level_peak = 0;
      s.level_count = 0;
    }
    logger.debug("dictation: mic started in {}", format_duration(s.deps.now() - started));
    if (auto since = cloud::perf::since_hotkey_down())
      cloud::perf::log_perf("dictation_mic_started",
                            {{"play_ms", s.deps.now() - started}, {"hotkey_to_play_ms", *since}});
    else
      cloud::perf::log_perf("dictation_mic_started", {{"play_ms", s.deps.now() - started}});
    name = s.watch.stream->name;
  } else {
    logger.warn("dictation: mic did not start");
    const cloud::metric::AppError failure{.kind = cloud::MetricStage::DictationMicStart,
                                          .status = std::nullopt,
                                          .attempt = std::nullopt};
    if (s.speech_model)
      report(s, failure);
    else
      s.deps.report_metric(failure);
  }
  // Reopening the same microphone tells the bar nothing new. A failed start counts as a change to
  // the empty name, so the microphone is announced again once it works.
  if (s.watch.last_announced_name == name) return;
  s.watch.last_announced_name = name;
  if (s.deps.bar) (void)s.deps.bar->window().emit("voice-mic", name);
}

void close_mic(DictationController &s) {
  // last_announced_name is left as it is, so opening the same microphone again is not announced.
  s.watch.stream.reset();
}

std::string_view transport_name(devices::mic_choice::MicTransport t) {
  return devices::mic_choice::to_string(t);
}

// Clears what belongs to a single press; the stream and the last announced name outlive it and are
// not touched.
void reset_press_watch(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  w.mic_opened_at = now;
  w.got_audio = false;
  w.reopened = false;
  w.peak = 0;
  w.first_sound.reset();
  // Counts as if audio had just arrived, so the time since the previous press is not taken for a
  // gap in this one.
  w.last_audio_at = now;
  w.gap_warned = false;
  w.midpress_reopens = 0;
  w.last_mic_name.clear();
  w.last_mic_transport = devices::mic_choice::MicTransport::Other;
}

} // namespace tessaly::dictation::controller_steps
