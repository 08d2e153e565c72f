// The controller's steps in the order a press meets them: the press decision and its start,
// the microphone and the engine, the audio blocks and their pieces, the finishing, cancel and
// the end of a press, then the event step and the loop's own pass. Only the controller thread
// runs any of this; the record needs no lock.
#include "src/dictation/controller/controller.h"

#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/unicode_text.h"
#include "src/dictation/controller/blocks.h"
#include "src/dictation/paste/caret_fit.h"
#include "src/dictation/controller/cues.h"
#include "src/store/history/history.h"
#include "src/cloud/perf/perf.h"

#include "src/recognition/split.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::dictation {
namespace {

const Logger logger{"dictation"};

namespace ev = dictation::dictation_event;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTapLimit = milliseconds(250);
constexpr auto kDoubleTap = milliseconds(400);
constexpr auto kReleaseTail = milliseconds(80);
constexpr auto kLiveWait = milliseconds(50);
constexpr auto kIdleWait = seconds(1800);
constexpr auto kMaxLength = seconds(1800);
constexpr auto kSilenceLimit = seconds(60);
constexpr auto kEndingNear = seconds(15);
constexpr auto kWarmUpEvery = seconds(60);
// A stop key that stays down longer (its key-up lost to a changed grab) finishes the dictation
// all the same; the paste then waits for the key and leaves the text on the bar if it is held.
constexpr auto kStopKeyWait = seconds(2);

std::uint64_t ms_of(Duration d) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<milliseconds>(d).count()));
}

std::uint32_t word_count(std::string_view text) {
  return static_cast<std::uint32_t>(text::count_words(text));
}

std::string_view mode_name(PhaseKind kind) {
  switch (kind) {
  case PhaseKind::Held: return "hold";
  case PhaseKind::Tapped: return "tap";
  case PhaseKind::HandsFree: return "hands-free";
  case PhaseKind::Idle: break;
  }
  return "idle";
}

std::string_view engine_debug_name(engine::Engine engine) {
  switch (engine) {
  case engine::Engine::Parakeet: return "Parakeet";
  case engine::Engine::WhisperTurbo: return "WhisperTurbo";
  case engine::Engine::WhisperSmall: return "WhisperSmall";
  }
  return "Unknown";
}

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
  std::string key;
  bool gap = false;
  for (const auto &c : text::chars(text)) {
    if (text::is_alphanumeric(c.cp)) {
      if (gap && !key.empty()) key += ' ';
      gap = false;
      text::append_lower(key, c);
    } else {
      gap = true;
    }
  }
  return key;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool listed(const std::vector<std::string> &list, const std::optional<std::string> &name) {
  return name && std::any_of(list.begin(), list.end(), [&](const std::string &entry) {
           return equals_ignoring_ascii_case(entry, *name);
         });
}

bool same_words(std::string_view a, std::string_view b) {
  return text::split_whitespace(a) == text::split_whitespace(b);
}

void fill_default_hooks(ControllerDeps &deps) {
  FinishHooks &h = deps.finish;
  auto bar = deps.bar;
  if (!h.foreground_window) h.foreground_window = [] { return std::optional<WindowTarget>(); };
  if (!h.restore_foreground)
    h.restore_foreground = [](const WindowTarget &, FinishHooks::TimePoint) { return true; };
  if (!h.restore_focus_after_bar_click)
    h.restore_focus_after_bar_click = [](const std::optional<WindowTarget> &) {};
  if (!h.foreground_exe_name) h.foreground_exe_name = [] { return std::optional<std::string>(); };
  if (!h.focus_may_be_password) h.focus_may_be_password = [] { return true; };
  if (!h.text_before_caret) h.text_before_caret = [] { return std::optional<std::string>(); };
  if (!h.ensure_keyboard) h.ensure_keyboard = [] { return true; };
  if (!h.tidy_text) h.tidy_text = default_tidy;
  if (!h.snippet_key) h.snippet_key = default_snippet_key;
  if (!h.apply_app_style)
    h.apply_app_style = [](const nlohmann::json &, const std::optional<std::string> &,
                           const std::string &text) { return text; };
  if (!h.paste_text) h.paste_text = [](const std::string &) { return false; };
  if (!h.keep_unpasted)
    h.keep_unpasted = [bar](const UnpastedDictation &kept) {
      if (bar) bar->show_unpasted(kept.snippet ? *kept.snippet : kept.text);
      return std::optional<std::int64_t>();
    };
  if (!h.save_dictation)
    h.save_dictation = [](const DictationEntry &) { return std::optional<std::int64_t>(); };
  if (!h.start_correction_learner) h.start_correction_learner = [](const std::string &) {};
  if (!h.paste_or_show_unpasted)
    h.paste_or_show_unpasted = [paste = h.paste_text, bar](const std::string &text) {
      if (!paste(text) && bar) bar->show_unpasted(text);
    };
  if (!h.history_rules_changed)
    h.history_rules_changed = [](bool, const std::vector<std::string> &) {};
  if (!h.pending_restore_deadline)
    h.pending_restore_deadline = [] { return std::optional<FinishHooks::TimePoint>(); };
  if (!h.settle_pending_restore) h.settle_pending_restore = [](FinishHooks::TimePoint) {};
  if (!deps.emit) deps.emit = [](std::string_view, const nlohmann::json &) {};
  if (!deps.bring_main_forward) deps.bring_main_forward = [] {};
  if (!deps.open_mic)
    deps.open_mic = [](std::string_view) { return std::optional<mic_choice::DictationMic>(); };
  if (!deps.mic_stale_reason)
    deps.mic_stale_reason = [](const mic_choice::DictationMic &mic) -> std::optional<std::string> {
      if (mic.failed && mic.failed->load()) return "stream error";
      return std::nullopt;
    };
  if (!deps.next_mic_is_bluetooth) deps.next_mic_is_bluetooth = [] { return false; };
  if (!deps.claim_escape) deps.claim_escape = [](bool) {};
  if (!deps.signed_in) deps.signed_in = [] { return true; };
  if (!deps.block_flag) deps.block_flag = std::make_shared<std::atomic<bool>>(false);
  if (!deps.live) deps.live = std::make_shared<std::atomic<bool>>(false);
  if (!deps.signals) deps.signals = std::make_shared<PressSignals>(nullptr);
  if (!deps.metric_sink) deps.metric_sink = [](engine::Engine, const Metric &) {};
  if (!deps.report_metric) deps.report_metric = [](const Metric &) {};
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

void report(DictationController &s, const Metric &metric) {
  if (s.speech_model) s.deps.metric_sink(engine::model_engine(*s.speech_model), metric);
}

// ---- engine readiness ----

void ensure_dictation_engine(DictationController &s, std::uint8_t engine_code) {
  const auto started = s.deps.now();
  if (engine_code == kNoEngine) {
    s.speech_model.reset();
    return;
  }
  const auto engine = static_cast<engine::Engine>(engine_code);
  if (s.speech_model && engine::model_engine(*s.speech_model) != engine) s.speech_model.reset();
  bool loaded = true;
  if (!s.speech_model) {
    tl::expected<std::shared_ptr<engine::SpeechModel>, speech::TranscribeError> model =
        tl::unexpected(speech::TranscribeError{.kind = speech::TranscribeErrorKind::Other,
                                               .detail = "no model loader"});
    if (s.deps.load_model) model = s.deps.load_model(engine);
    if (model) {
      s.speech_model = std::move(*model);
    } else {
      logger.warn("dictation: {} load failed: {}", engine_debug_name(engine),
                  speech::format_transcribe_error(model.error()));
      s.deps.metric_sink(engine, metric::AppError{.kind = MetricStage::DictationModelLoad,
                                                  .status = std::nullopt,
                                                  .attempt = std::nullopt});
      loaded = false;
    }
  }
  if (loaded && !s.vad && s.deps.load_vad) {
    if (auto vad = s.deps.load_vad())
      s.vad = std::move(*vad);
    else
      logger.warn("dictation: VAD load failed, every piece is transcribed: {}",
                  speech::format_transcribe_error(vad.error()));
  }
  logger.debug("dictation: voice load took {}", format_duration(s.deps.now() - started));
}

void preload_engine_low_priority(DictationController &s, std::uint8_t engine) {
  s.deps.signals->run_lowered([&] { ensure_dictation_engine(s, engine); });
}

// ---- the microphone ----

void start_dictation_mic(DictationController &s) {
  const auto started = s.deps.now();
  std::string name;
  if (s.watch.stream) {
    const std::uint32_t r = s.watch.stream->rate;
    if (r != 0 && r != s.sample_rate) {
      const std::uint32_t old = s.sample_rate;
      s.pending_audio = resample_linear_i16(s.pending_audio, old, r);
      s.vad_audio = resample_linear_i16(s.vad_audio, old, r);
      s.total_samples = static_cast<std::uint64_t>(r) * s.total_samples / old;
      s.sample_rate = r;
      s.level_peak = 0;
      s.level_count = 0;
    }
    logger.debug("dictation: mic started in {}", format_duration(s.deps.now() - started));
    if (auto since = perf::since_hotkey_down())
      perf::log_perf("dictation_mic_started",
                     {{"play_ms", s.deps.now() - started}, {"hotkey_to_play_ms", *since}});
    else
      perf::log_perf("dictation_mic_started", {{"play_ms", s.deps.now() - started}});
    name = s.watch.stream->name;
  } else {
    logger.warn("dictation: mic did not start");
    const metric::AppError failure{
        .kind = MetricStage::DictationMicStart, .status = std::nullopt, .attempt = std::nullopt};
    if (s.speech_model)
      report(s, failure);
    else
      s.deps.report_metric(failure);
  }
  if (s.watch.last_announced_name == name) return;
  s.watch.last_announced_name = name;
  if (s.deps.bar) (void)s.deps.bar->window().emit("voice-mic", name);
}

void close_mic(DictationController &s) {
  s.watch.stream.reset();
}

std::string_view transport_name(mic_choice::MicTransport t) {
  return mic_choice::to_string(t);
}

void reset_press_watch(DictationController &s, Clock::time_point now) {
  PressWatch &w = s.watch;
  w.mic_opened_at = now;
  w.got_audio = false;
  w.reopened = false;
  w.peak = 0;
  w.first_sound.reset();
  w.last_audio_at = now;
  w.gap_warned = false;
  w.midpress_reopens = 0;
  w.last_mic_name.clear();
  w.last_mic_transport = mic_choice::MicTransport::Other;
}

// ---- audio blocks and recognition ----

tl::expected<std::string, speech::TranscribeError>
transcribe_samples(DictationController &s, std::span<const float> samples) {
  if (!s.speech_model)
    return tl::unexpected(speech::TranscribeError{.kind = speech::TranscribeErrorKind::Other,
                                                  .detail = "no model loaded"});
  engine::TranscribeOptions options{.vocabulary = s.dictionary, .language = s.language};
  std::vector<engine::SpeechSegment> segments;
  if (s.vad) {
    auto result = engine::split_long_audio(*s.speech_model, samples, options);
    if (!result) {
      logger.warn("dictation: transcribe failed: {}",
                  speech::format_transcribe_error(result.error()));
      return tl::unexpected(result.error());
    }
    if (result->split) ++s.split_retries;
    segments = std::move(result->segments);
  } else {
    auto result = engine::model_transcribe(*s.speech_model, samples, options);
    if (!result) {
      logger.warn("dictation: transcribe failed: {}",
                  speech::format_transcribe_error(result.error()));
      return tl::unexpected(result.error());
    }
    segments = std::move(*result);
  }
  std::string out;
  for (const auto &segment : segments) {
    const std::string_view trimmed = text::trim(segment.text);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += ' ';
    out += trimmed;
  }
  return out;
}

std::optional<std::string> recognise_piece(DictationController &s,
                                           std::span<const std::int16_t> piece) {
  auto resampled = engine::resample_to_16k(piece, s.sample_rate);
  if (!resampled) return std::nullopt;
  const std::uint64_t audio_ms = resampled->size() / 16;
  const auto t0 = Clock::now();
  const bool speech = s.vad ? engine::vad_speech_chunks(*s.vad, *resampled) : true;
  if (!speech) {
    ++s.skipped_pieces;
    perf::log_perf(
        "dictation_chunk",
        {{"audio_ms", audio_ms}, {"vad_ms", Clock::now() - t0}, {"speech", std::uint64_t{0}}});
    return std::nullopt;
  }
  const Duration vad_time = Clock::now() - t0;
  const auto t1 = Clock::now();
  auto text = transcribe_samples(s, *resampled);
  if (!text) text = transcribe_samples(s, *resampled);
  const Duration asr = Clock::now() - t1;
  std::uint64_t rtf_milli = 0;
  if (resampled->size() >= 16) {
    const double micros = std::chrono::duration<double, std::micro>(asr).count();
    const double q = micros / static_cast<double>(audio_ms);
    rtf_milli = q >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                            : static_cast<std::uint64_t>(std::max(q, 0.0));
  }
  perf::log_perf("dictation_chunk", {{"audio_ms", audio_ms},
                                     {"vad_ms", vad_time},
                                     {"asr_ms", asr},
                                     {"rtf_milli", rtf_milli},
                                     {"speech", std::uint64_t{1}}});
  if (!text) {
    if (s.speech_model) {
      s.piece_lost = true;
      report(s, metric::AppError{.kind = MetricStage::DictationTranscribe,
                                 .status = std::nullopt,
                                 .attempt = std::nullopt});
    }
    return std::nullopt;
  }
  return std::move(*text);
}

void emit_voice_level(DictationController &s, float level) {
  if (s.deps.bar) (void)s.deps.bar->window().emit("voice-level", level);
}

void process_mic_block(DictationController &s, std::span<const std::int16_t> block) {
  if (s.phase.kind == PhaseKind::Idle || s.stop_pressed_at) return;
  if (s.first_block_pending) {
    s.first_block_pending = false;
    if (!s.target)
      if (auto front = s.deps.finish.foreground_window()) {
        front->app_name.reset();
        s.target = std::move(front);
      }
  }
  if (s.vad && s.phase.kind == PhaseKind::HandsFree) {
    s.vad_audio.insert(s.vad_audio.end(), block.begin(), block.end());
    if (s.vad_audio.size() >= s.sample_rate) {
      if (auto resampled = engine::resample_to_16k(s.vad_audio, s.sample_rate))
        if (engine::vad_speech_chunks(*s.vad, *resampled)) s.speech_seen = true;
      s.vad_audio.clear();
    }
  }
  s.pending_audio.insert(s.pending_audio.end(), block.begin(), block.end());
  s.total_samples += block.size();
  if (std::any_of(block.begin(), block.end(), [](std::int16_t v) { return v != 0; }))
    s.sound_seen = true;

  s.level_peak = std::max(s.level_peak, saturated_peak(block));
  s.level_count += block.size();
  if (s.level_count >= s.sample_rate / 20) {
    emit_voice_level(s, static_cast<float>(s.level_peak) / 32767.0f);
    s.level_peak = 0;
    s.level_count = 0;
  }
  if (s.pending_audio.size() < 15ull * s.sample_rate) return;

  const std::size_t cut = piece_cut(s.pending_audio, s.sample_rate);
  std::vector<std::int16_t> piece(s.pending_audio.begin(),
                                  s.pending_audio.begin() + static_cast<std::ptrdiff_t>(cut));
  s.pending_audio.erase(s.pending_audio.begin(),
                        s.pending_audio.begin() + static_cast<std::ptrdiff_t>(cut));
  if (auto text = recognise_piece(s, piece)) s.piece_texts.push_back(std::move(*text));
}

// ---- the end of a press, cancel and the press decision ----

void end_press(DictationController &s, std::string_view reason) {
  const Clock::time_point now = s.deps.now();
  if (s.phase.kind != PhaseKind::Idle) {
    const std::string_view mode = reason == "esc" ? "cancel" : mode_name(s.phase.kind);
    logger.info("dictation: press ended ({}, {} ms, {})", mode, ms_of(now - s.press_started_at),
                reason);
    s.deps.claim_escape(false);
    if (s.deps.media) s.deps.media->give_back();
    if (s.sounds && !s.cue_pending) play(s, false);
  }
  s.phase = Phase{};
  s.cue_pending = false;
  s.first_block_pending = false;
  s.pending_audio.clear();
  s.vad_audio.clear();
  s.piece_texts.clear();
  s.skipped_pieces = 0;
  s.split_retries = 0;
  s.total_samples = 0;
  s.level_peak = 0;
  s.level_count = 0;
  s.sound_seen = false;
  s.speech_seen = false;
  s.piece_lost = false;
  s.stop_pressed_at.reset();
  s.target.reset();
}

void start_cue_now(DictationController &s, Clock::time_point now) {
  s.cue_pending = false;
  s.cue_played_at = now;
  if (s.sounds) play(s, true);
  if (s.mute_media && s.deps.media) s.deps.media->request();
  if (s.phase.kind == PhaseKind::HandsFree)
    show_bar(s, s.phase.ending ? VoiceBarState::Ending : VoiceBarState::HandsFree);
  else
    show_bar(s, VoiceBarState::Holding);
}

std::vector<std::string> take_remaining(DictationController &s) {
  std::vector<std::string> texts = std::move(s.piece_texts);
  s.piece_texts.clear();
  std::vector<std::int16_t> audio = std::move(s.pending_audio);
  s.pending_audio.clear();
  if (!audio.empty())
    if (auto text = recognise_piece(s, audio); text && !text->empty())
      texts.push_back(std::move(*text));
  return texts;
}

void cancel_dictation(DictationController &s) {
  const PhaseKind kind = s.phase.kind;
  if (kind != PhaseKind::Idle) report(s, metric::DictationCancel{});
  if ((kind == PhaseKind::Held || kind == PhaseKind::HandsFree) && s.sound_seen) {
    set_bar_active(s, false);
    set_bar(s, VoiceBarState::Hidden);
    const std::uint64_t audio_ms = s.total_samples * 1000 / s.sample_rate;
    const auto texts = take_remaining(s);
    std::string text = s.deps.finish.tidy_text(texts, s.language);
    if (!text.empty() && s.speech_model)
      s.last_dictation = LastDictation{.window = std::nullopt,
                                       .history_id = std::nullopt,
                                       .text = std::move(text),
                                       .audio_ms = audio_ms,
                                       .engine = engine::model_engine(*s.speech_model)};
  }
  if (kind != PhaseKind::Idle) {
    set_bar_active(s, false);
    set_bar(s, VoiceBarState::Hidden);
  }
  end_press(s, "esc");
}

void finish_dictation(DictationController &s, Clock::time_point stopped_at,
                      std::string_view reason);

enum class PressOutcome { Nothing, Started, NeedsAccessibility, NeedsSignIn };

PressOutcome decide_press(DictationController &s, Clock::time_point now) {
  if (s.press_handled) return PressOutcome::Nothing;
  s.press_handled = true;
  if (s.phase.kind == PhaseKind::Tapped && now - s.phase.released_at <= kDoubleTap) {
    s.phase = Phase{.kind = PhaseKind::HandsFree, .started_at = now, .last_voice_at = now};
    if (!s.cue_pending) {
      set_bar_active(s, true);
      set_bar(s, VoiceBarState::HandsFree);
    }
    return PressOutcome::Nothing;
  }
  if (s.phase.kind == PhaseKind::HandsFree) {
    // Finished at the key-up (`on_release`); what is heard from now on is not dictated.
    s.stop_pressed_at = now;
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::Processing);
    return PressOutcome::Nothing;
  }
  if (s.phase.kind != PhaseKind::Idle) {
    set_bar_active(s, false);
    set_bar(s, VoiceBarState::Hidden);
  }
  end_press(s, "single tap");
  if (s.deps.block_flag->load()) return PressOutcome::Nothing;
  if (!s.deps.signed_in()) {
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::SignIn);
    return PressOutcome::NeedsSignIn;
  }
  if (!s.speech_model) {
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::GettingReady);
    return PressOutcome::Nothing;
  }
  if (!s.deps.finish.ensure_keyboard()) return PressOutcome::NeedsAccessibility;
  s.phase = Phase{.kind = PhaseKind::Held, .pressed_at = now};
  s.press_started_at = now;
  s.deps.claim_escape(true);
  s.cue_pending = true;
  if (!s.mic_is_bluetooth) start_cue_now(s, now);
  s.first_block_pending = true;
  // The cloud polish warm-up belongs to the polish side; the spacing of presses is kept here.
  if (s.cloud_polish && (!s.last_warm_up || now - *s.last_warm_up >= kWarmUpEvery))
    s.last_warm_up = now;
  return PressOutcome::Started;
}

// ---- finishing ----

// A dictation that could not be pasted goes to the voice bar's card and, under the history
// rules, into the history; it is the last dictation from now on, so paste-last places it.
void keep_unpasted(DictationController &s, UnpastedDictation kept) {
  std::string text = kept.snippet ? *kept.snippet : kept.text;
  const std::optional<std::int64_t> id = s.deps.finish.keep_unpasted(kept);
  if (s.speech_model)
    s.last_dictation = LastDictation{.window = std::nullopt,
                                     .history_id = id,
                                     .text = std::move(text),
                                     .audio_ms = kept.audio_ms,
                                     .engine = engine::model_engine(*s.speech_model)};
}

void finish_dictation(DictationController &s, Clock::time_point stopped_at,
                      std::string_view reason) {
  // The timer's start is the stop itself, so "tail_wait" covers the release tail.
  perf::StepTimer timer("dictation_finish", [first = true, stopped_at, now = s.deps.now]() mutable {
    if (!first) return now();
    first = false;
    return stopped_at;
  });
  timer.record_step("tail_wait");
  std::optional<WindowTarget> target = std::move(s.target);
  s.target.reset();

  if (!s.sound_seen) {
    end_press(s, fmt::format("{}, no sound", reason));
    s.no_sound = true;
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::NoSound);
    return;
  }
  set_bar_active(s, true);
  set_bar(s, VoiceBarState::Processing);
  const DictationMode mode =
      s.phase.kind == PhaseKind::HandsFree ? DictationMode::HandsFree : DictationMode::Hold;

  const std::uint64_t pieces =
      s.skipped_pieces + s.piece_texts.size() + (s.pending_audio.empty() ? 0 : 1);
  const std::uint64_t skipped = s.skipped_pieces;
  const std::vector<std::string> texts = take_remaining(s);
  timer.record_step("asr");
  const std::uint64_t audio_ms = s.total_samples * 1000 / s.sample_rate;
  std::uint32_t words = 0;
  for (const auto &piece : texts)
    words += word_count(piece);
  logger.info("dictation: asr {} words from {:.1f} s audio ({} chunks, {} without speech, {} "
              "re-decoded)",
              words, static_cast<double>(audio_ms) / 1000.0, pieces, skipped, s.split_retries);
  if (audio_ms >= 20001 && static_cast<std::uint64_t>(words) * 60000 < audio_ms * 40)
    logger.warn("dictation: asr under 40 words a minute, words may be missing");

  const bool piece_lost = s.piece_lost;
  end_press(s, reason);

  std::string text = s.deps.finish.tidy_text(texts, s.language);
  timer.record_step("tidy");
  if (piece_lost) emit(s, "dictation-part-lost", nlohmann::json());
  if (text.empty()) {
    show_bar(s, piece_lost ? VoiceBarState::PartLost : VoiceBarState::Hidden);
    return;
  }

  std::optional<std::string> snippet;
  const std::string key = s.deps.finish.snippet_key(text);
  for (auto it = s.snippets.rbegin(); it != s.snippets.rend(); ++it)
    if (s.deps.finish.snippet_key(it->trigger) == key) {
      snippet = it->text;
      break;
    }
  const std::uint64_t latency_ms = ms_of(s.deps.now() - stopped_at);
  // The cloud polish is not part of this build: the text goes on as heard.
  const std::string final_text = text;
  const std::optional<std::string> heard;
  timer.record_step("polish");

  if (target) {
    const bool back = s.deps.finish.restore_foreground(*target, s.deps.now() + milliseconds(500));
    timer.record_step("focus_restore");
    if (!back) {
      logger.warn("dictation: focus would not go back to where the dictation started, copied");
      if (s.speech_model)
        report(s, metric::DictationDone{.duration_s = static_cast<double>(audio_ms) / 1000.0,
                                        .words = word_count(final_text),
                                        .mode = mode,
                                        .result = DictationResult::Copied});
      keep_unpasted(s, UnpastedDictation{.text = final_text,
                                         .snippet = snippet,
                                         .heard = heard,
                                         .audio_ms = audio_ms,
                                         .latency_ms = latency_ms});
      return;
    }
  } else {
    timer.record_step("focus_restore");
  }

  const std::uint32_t final_words = word_count(final_text);

  const std::optional<std::string> exe = s.deps.finish.foreground_exe_name();
  timer.record_step("ax_app");
  std::string placed =
      snippet ? *snippet : s.deps.finish.apply_app_style(s.styles, exe, final_text);
  std::optional<std::string> styled_heard;
  if (heard) {
    std::string styled = s.deps.finish.apply_app_style(s.styles, exe, *heard);
    if (!same_words(styled, placed)) styled_heard = std::move(styled);
  }

  std::optional<std::string> app_name;
  if (auto again = s.deps.finish.foreground_exe_name()) app_name = app_display_name(*again);
  timer.record_step("ax_name");
  const bool excluded = !app_name || listed(s.excluded_apps, app_name);
  const bool secure = s.deps.finish.focus_may_be_password();
  timer.record_step("ax_secure");
  const bool is_private = excluded || secure || listed(default_excluded_apps(), app_name);
  const std::optional<std::string> before =
      is_private ? std::nullopt : s.deps.finish.text_before_caret();
  timer.record_step("ax_caret");
  FittedText fitted = fit_to_caret(before, std::move(placed), snippet.has_value());

  if (s.speech_model)
    s.last_dictation = LastDictation{.window = s.deps.finish.foreground_window(),
                                     .history_id = std::nullopt,
                                     .text = fitted.text,
                                     .audio_ms = audio_ms,
                                     .engine = engine::model_engine(*s.speech_model)};
  const bool pasted =
      s.deps.finish.paste_text(fitted.needs_space ? " " + fitted.text : fitted.text);
  timer.record_step("paste");
  // Counted as pasted only once the paste was made; a text left for the user is a copy.
  if (pasted)
    report(s,
           metric::Dictation{.words = final_words, .latency_ms = latency_ms, .audio_ms = audio_ms});
  report(s, metric::DictationDone{.duration_s = static_cast<double>(audio_ms) / 1000.0,
                                  .words = final_words,
                                  .mode = mode,
                                  .result =
                                      pasted ? DictationResult::Pasted : DictationResult::Copied});
  if (!pasted) {
    keep_unpasted(s, UnpastedDictation{.text = fitted.text,
                                       .snippet = std::nullopt,
                                       .heard = styled_heard,
                                       .audio_ms = audio_ms,
                                       .latency_ms = latency_ms});
    return;
  }
  if (!excluded && !secure && s.keep_history) {
    const auto id = s.deps.finish.save_dictation(DictationEntry{.text = fitted.text,
                                                                .app_name = app_name,
                                                                .bundle_id = std::nullopt,
                                                                .heard = styled_heard,
                                                                .words = word_count(fitted.text),
                                                                .speaking_ms = audio_ms,
                                                                .latency_ms = latency_ms});
    if (s.last_dictation) s.last_dictation->history_id = id;
  }
  show_bar(s, piece_lost ? VoiceBarState::PartLost : VoiceBarState::Pasted);
  if (s.last_dictation && !is_private)
    s.deps.finish.start_correction_learner(s.last_dictation->text);
}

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
