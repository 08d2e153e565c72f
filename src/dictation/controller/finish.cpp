// The end of a press, cancel and the press decision, and the finishing of a dictation.
#include "src/dictation/controller/steps.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/unicode_text.h"
#include "src/dictation/controller/blocks.h"
#include "src/dictation/controller/cues.h"
#include "src/dictation/paste/caret_fit.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/recognition/split.h"
#include "src/store/history/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::dictation::controller_steps {

// ---- the end of a press, cancel and the press decision ----

void end_press(DictationController &s, std::string_view reason) {
  // Also called when idle, by cancel and by a new press: the block below is then skipped and only
  // the reset is done.
  const Clock::time_point now = s.deps.now();
  if (s.phase.kind != PhaseKind::Idle) {
    const std::string_view mode = reason == "esc" ? "cancel" : mode_name(s.phase.kind);
    logger.info("dictation: press ended ({}, {} ms, {})", mode, ms_of(now - s.press_started_at),
                reason);
    s.deps.claim_escape(false);
    if (s.deps.media) s.deps.media->give_back();
    // The falling cue answers the rising one, so a press whose start cue was still held back ends
    // without a sound.
    if (s.sounds && !s.cue_pending) play(s, false);
  }
  // From here on the counters, the texts, the target and the polish batches of the press are gone;
  // a caller that still needs them must copy them first, as `finish_dictation` does. The last
  // dictation and the loaded model stay.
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
  s.polish_batches.clear();
}

void start_cue_now(DictationController &s, Clock::time_point now) {
  s.cue_pending = false;
  // Set even with sounds off, since the controller's pass hands this time to the media step.
  s.cue_played_at = now;
  if (s.sounds) play(s, true);
  if (s.mute_media && s.deps.media) s.deps.media->request();
  // The phase may have moved on while the cue was held back, so the bar state is chosen from the
  // phase as it is now.
  if (s.phase.kind == PhaseKind::HandsFree)
    show_bar(s, s.phase.ending ? VoiceBarState::Ending : VoiceBarState::HandsFree);
  else
    show_bar(s, VoiceBarState::Holding);
}

std::vector<std::string> take_remaining(DictationController &s) {
  // Both the texts and the audio leave the record, so a second call gives nothing. The pending
  // audio is the latest part of the press and therefore goes last; if it yields no text, the
  // earlier pieces are returned alone.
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
  if (kind != PhaseKind::Idle) report(s, cloud::metric::DictationCancel{});
  // A cancelled recording that had sound is still recognised and kept as the last dictation, so
  // paste-last can bring it back. A tapped press is dropped.
  if ((kind == PhaseKind::Held || kind == PhaseKind::HandsFree) && s.sound_seen) {
    // Hidden before the recognition, so the bar does not stay up while that runs.
    set_bar_active(s, false);
    set_bar(s, VoiceBarState::Hidden);
    // Worked out before `end_press` zeroes the count: 48000 samples at 24000 Hz are 2000 ms.
    const std::uint64_t audio_ms = s.total_samples * 1000 / s.sample_rate;
    const auto texts = take_remaining(s);
    std::string text = s.deps.finish.tidy_text(texts, s.language);
    if (!text.empty() && s.speech_model)
      s.last_dictation = LastDictation{.window = std::nullopt,
                                       .history_id = std::nullopt,
                                       .text = std::move(text),
                                       .audio_ms = audio_ms,
                                       .engine = recognition::model_engine(*s.speech_model)};
  }
  if (kind != PhaseKind::Idle) {
    set_bar_active(s, false);
    set_bar(s, VoiceBarState::Hidden);
  }
  end_press(s, "esc");
}

PressOutcome decide_press(DictationController &s, Clock::time_point now) {
  // One decision per press: until the flag is cleared, further calls change nothing.
  if (s.press_handled) return PressOutcome::Nothing;
  s.press_handled = true;
  // The second tap counts from the release of the first. `end_press` is not called, so the audio
  // held since the first tap stays part of the dictation.
  if (s.phase.kind == PhaseKind::Tapped && now - s.phase.released_at <= kDoubleTap) {
    s.phase = Phase{.kind = PhaseKind::HandsFree, .started_at = now, .last_voice_at = now};
    // With the cue still pending the bar is left alone; `start_cue_now` shows the hands-free state
    // when the cue comes.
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
  // What is left is a press still held or a tap whose second came too late: it is dropped, and
  // this press starts a new one.
  if (s.phase.kind != PhaseKind::Idle) {
    set_bar_active(s, false);
    set_bar(s, VoiceBarState::Hidden);
  }
  // Leaves the phase idle and the record empty, so each early return below needs no clean-up of
  // its own.
  end_press(s, "single tap");
  if (s.deps.block_flag->load()) return PressOutcome::Nothing;
  if (!s.deps.signed_in()) {
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::SignIn);
    return PressOutcome::NeedsSignIn;
  }
  // Without a loaded model nothing could be recognised, so the press only shows that state and
  // does not start.
  if (!s.speech_model) {
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::GettingReady);
    return PressOutcome::Nothing;
  }
  if (!s.deps.finish.ensure_keyboard()) return PressOutcome::NeedsAccessibility;
  // Building a new phase also resets its other times and the ending mark.
  s.phase = Phase{.kind = PhaseKind::Held, .pressed_at = now};
  s.press_started_at = now;
  s.deps.claim_escape(true);
  // Set first, then cleared at once by `start_cue_now`. With a Bluetooth microphone it stays set
  // until the controller's pass has seen sound.
  s.cue_pending = true;
  if (!s.mic_is_bluetooth) start_cue_now(s, now);
  s.first_block_pending = true;
  if (s.cloud_polish && s.deps.finish.cloud_enabled() &&
      (!s.last_warm_up || now - *s.last_warm_up >= kWarmUpEvery)) {
    s.last_warm_up = now;
    s.deps.finish.warm_up_polish();
  }
  return PressOutcome::Started;
}

// ---- finishing ----

// A dictation that could not be pasted goes to the voice bar's card and, under the history
// rules, into the history; it is the last dictation from now on, so paste-last places it.
void keep_unpasted(DictationController &s, UnpastedDictation kept) {
  // A snippet's text takes the place of the spoken words here, so paste-last gives what would have
  // been pasted.
  std::string text = kept.snippet ? *kept.snippet : kept.text;
  const std::optional<std::int64_t> id = s.deps.finish.keep_unpasted(kept);
  // The record needs the engine's name, which only a loaded model can give; without one the
  // previous last dictation remains.
  if (s.speech_model)
    s.last_dictation = LastDictation{.window = std::nullopt,
                                     .history_id = id,
                                     .text = std::move(text),
                                     .audio_ms = kept.audio_ms,
                                     .engine = recognition::model_engine(*s.speech_model)};
}

void show_polish_changes(DictationController &s, LastPolish record) {
  // The hook reads the record before the move below empties it.
  s.deps.finish.show_polish_changes(record);
  s.last_polish = std::move(record);
}

namespace {

constexpr auto kFinishPolishWait = milliseconds(2000);

// One polished piece: logged, and the dictionary applied to it.
std::string take_polished(DictationController &s, std::string_view heard, std::string polished) {
  // The hook is optional. It gets the polished text before the dictionary has changed it, so the
  // log line is about the polish alone.
  if (s.deps.finish.last_words_kept)
    logger.info("{}", s.deps.finish.last_words_kept(heard, polished));
  return engine::apply_dictionary(polished, s.dictionary);
}

} // namespace

// The cloud's part of the finishing: the whole text with a 2 s wait, or, when batches went out
// while the user spoke and still begin the text, those batches and one more for the tail, all
// under one 2 s deadline.
CloudPolished polish_at_finish(DictationController &s, const std::string &text,
                               std::uint64_t audio_ms, std::vector<polish::PolishBatch> batches) {
  // None means the batches cannot be used and the whole text is polished; an empty list means they
  // already cover every word and no tail is needed.
  std::optional<std::vector<std::string>> uncovered;
  if (!batches.empty() && s.deps.finish.uncovered_words)
    uncovered = s.deps.finish.uncovered_words(text, polish::batch_texts(batches));
  if (!uncovered) {
    if (!batches.empty())
      logger.info("dictation polish: batches {} sent, dropped: the text changed at a batch edge; "
                  "polishing the whole",
                  batches.size());
    // Results of the dropped batches are not waited for; the single request below has the full
    // wait to itself.
    batches.clear();
    polish::PolishOutcome outcome =
        s.deps.finish.polish_and_wait(text, audio_ms, false, kFinishPolishWait);
    // On failure the text comes back as heard. The error goes into the label for the log and into
    // `failure`, which later picks the bar's state.
    if (!outcome)
      return {.text = text,
              .label = fmt::format("as heard, {}", outcome.error()),
              .failure = outcome.error()};
    return {
        .text = take_polished(s, text, std::move(*outcome)), .label = "polished", .failure = {}};
  }
  // Counted before the tail joins the list, so the log line below speaks only of batches sent
  // during the press.
  const std::size_t sent = batches.size();
  // Fixed before the tail is sent, so the tail gets no time of its own.
  const auto deadline = Clock::now() + kFinishPolishWait;
  if (!uncovered->empty()) {
    std::string tail = text::join_words(*uncovered);
    const std::uint64_t end = batches.back().audio_end_ms;
    // With 30000 ms of audio and a last batch ending at 24000 the tail is 6000 ms. The comparison
    // keeps the unsigned difference from wrapping round.
    const std::uint64_t tail_ms = audio_ms > end ? audio_ms - end : 0;
    auto queue = s.deps.finish.spawn_polish_task(tail, tail_ms);
    batches.push_back(polish::PolishBatch{.queue = std::move(queue),
                                          .text = std::move(tail),
                                          .result = {},
                                          .audio_end_ms = audio_ms});
  }
  polish::await_batches(batches, deadline);
  std::vector<std::string> pieces;
  std::size_t polished = 0;
  std::size_t polished_sent = 0;
  std::optional<std::string> failure;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    polish::PolishBatch &batch = batches[i];
    // The result is read without a check, so `await_batches` must have filled in one for every
    // batch, the late ones included.
    if (*batch.result) {
      pieces.push_back(take_polished(s, batch.text, std::move(**batch.result)));
      ++polished;
      if (i < sent) ++polished_sent;
    } else {
      // A failed batch keeps its words as heard, so the order holds and nothing spoken is lost;
      // only the first error is kept.
      pieces.push_back(batch.text);
      if (!failure) failure = batch.result->error();
    }
  }
  logger.info("dictation polish: batches {} sent, {} polished, {} pasted as heard", sent,
              polished_sent, sent - polished_sent);
  // Three pieces with two polished read "polished, 1 of 3 as heard"; here the tail counts as a
  // piece.
  std::string label = !failure        ? std::string("polished")
                      : polished == 0 ? fmt::format("as heard, {}", *failure)
                                      : fmt::format("polished, {} of {} as heard",
                                                    pieces.size() - polished, pieces.size());
  std::string joined;
  for (const std::string &piece : pieces) {
    // Each batch becomes a paragraph of its own; the check avoids a blank line at the very start.
    if (!joined.empty()) joined += "\n\n";
    joined += piece;
  }
  return {.text = std::move(joined), .label = std::move(label), .failure = std::move(failure)};
}

void finish_dictation(DictationController &s, Clock::time_point stopped_at,
                      std::string_view reason) {
  // The timer's start is the stop itself, so "tail_wait" covers the release tail.
  cloud::perf::StepTimer timer("dictation_finish",
                               [first = true, stopped_at, now = s.deps.now]() mutable {
                                 if (!first) return now();
                                 first = false;
                                 return stopped_at;
                               });
  timer.record_step("tail_wait");
  // Taken out now, because `end_press` clears the target long before the focus is restored.
  std::optional<WindowTarget> target = std::move(s.target);
  s.target.reset();

  // Without any sound nothing is recognised and the last dictation stays as it was; the bar says
  // why no text came.
  if (!s.sound_seen) {
    end_press(s, fmt::format("{}, no sound", reason));
    s.no_sound = true;
    set_bar_active(s, true);
    set_bar(s, VoiceBarState::NoSound);
    return;
  }
  set_bar_active(s, true);
  set_bar(s, VoiceBarState::Processing);
  // Read while the phase still tells the mode, since `end_press` sets it to idle.
  const cloud::DictationMode mode = s.phase.kind == PhaseKind::HandsFree
                                        ? cloud::DictationMode::HandsFree
                                        : cloud::DictationMode::Hold;

  // Counted before `take_remaining` empties the lists: one skipped piece, two recognised and some
  // pending audio make 4.
  const std::uint64_t pieces =
      s.skipped_pieces + s.piece_texts.size() + (s.pending_audio.empty() ? 0 : 1);
  const std::uint64_t skipped = s.skipped_pieces;
  const std::vector<std::string> texts = take_remaining(s);
  timer.record_step("asr");
  // Moved out before `end_press`, which would otherwise throw away the batches already sent.
  std::vector<polish::PolishBatch> batches = std::move(s.polish_batches);
  s.polish_batches.clear();
  const std::uint64_t audio_ms = s.total_samples * 1000 / s.sample_rate;
  std::uint32_t words = 0;
  for (const auto &piece : texts)
    words += word_count(piece);
  logger.info("dictation: asr {} words from {:.1f} s audio ({} chunks, {} without speech, {} "
              "re-decoded)",
              words, static_cast<double>(audio_ms) / 1000.0, pieces, skipped, s.split_retries);
  // Compared without division: 30000 ms needs 20 words, as 20 * 60000 equals 30000 * 40, and 19
  // words give the warning. Dictations of 20 s or less are not judged.
  if (audio_ms >= 20001 && static_cast<std::uint64_t>(words) * 60000 < audio_ms * 40)
    logger.warn("dictation: asr under 40 words a minute, words may be missing");

  const bool piece_lost = s.piece_lost;
  // The press ends here, ahead of the tidying, polishing and pasting, so the media and the Escape
  // key are given back early. Everything below works on local copies.
  end_press(s, reason);

  std::string text = s.deps.finish.tidy_text(texts, s.language);
  timer.record_step("tidy");
  if (piece_lost) emit(s, "dictation-part-lost", nlohmann::json());
  // Nothing is pasted or saved, and the previous last dictation remains.
  if (text.empty()) {
    show_bar(s, piece_lost ? VoiceBarState::PartLost : VoiceBarState::Hidden);
    return;
  }

  std::optional<std::string> snippet;
  const std::string key = s.deps.finish.snippet_key(text);
  // Searched from the end, so of two snippets with the same key the later one wins. The whole
  // dictation must match the trigger, not a part of it.
  for (auto it = s.snippets.rbegin(); it != s.snippets.rend(); ++it)
    if (s.deps.finish.snippet_key(it->trigger) == key) {
      snippet = it->text;
      break;
    }
  // Taken before the polish and the wait for the focus, so neither counts towards the latency.
  const std::uint64_t latency_ms = ms_of(s.deps.now() - stopped_at);
  std::string final_text = text;
  std::optional<std::string> heard;
  std::optional<std::string> label;
  std::optional<std::string> failure;
  // A snippet is placed as written and so is never sent to the polish.
  if (!snippet && s.cloud_polish && s.deps.finish.cloud_enabled() && s.auto_polish) {
    // Set only on this path; without it no comparison is made and no polish changes are shown
    // later.
    heard = text;
    CloudPolished polished = polish_at_finish(s, text, audio_ms, std::move(batches));
    final_text = std::move(polished.text);
    label = std::move(polished.label);
    failure = std::move(polished.failure);
  }
  timer.record_step("polish");

  if (target) {
    // The window gets up to half a second to come back to the front. If it does not, the text is
    // kept for the user and not pasted into whatever window is there.
    const bool back = s.deps.finish.restore_foreground(*target, s.deps.now() + milliseconds(500));
    timer.record_step("focus_restore");
    if (!back) {
      logger.warn("dictation: focus would not go back to where the dictation started, copied");
      if (label) logger.info("dictation polish: copied {}", *label);
      if (s.speech_model)
        report(s, cloud::metric::DictationDone{.duration_s = static_cast<double>(audio_ms) / 1000.0,
                                               .words = word_count(final_text),
                                               .mode = mode,
                                               .result = cloud::DictationResult::Copied});
      // The snippet travels beside the spoken text, and no application style is applied, since the
      // application it was meant for is not in front.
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

  // Counts the dictated words, before any style, and also when a snippet takes their place.
  const std::uint32_t final_words = word_count(final_text);

  // Asked after the focus is back, so the style is that of the application that receives the text.
  const std::optional<std::string> exe = s.deps.finish.foreground_exe_name();
  timer.record_step("ax_app");
  std::string placed =
      snippet ? *snippet : s.deps.finish.apply_app_style(s.styles, exe, final_text);
  std::optional<std::string> styled_heard;
  if (heard) {
    // The heard text gets the same style before the comparison, so a difference made by the style
    // alone is not shown as a change by the polish.
    std::string styled = s.deps.finish.apply_app_style(s.styles, exe, *heard);
    if (!same_words(styled, placed)) styled_heard = std::move(styled);
  }

  std::optional<std::string> app_name;
  if (auto again = s.deps.finish.foreground_exe_name()) app_name = app_display_name(*again);
  timer.record_step("ax_name");
  // An application whose name cannot be found counts as excluded, so its text stays out of the
  // history.
  const bool excluded = !app_name || listed(s.excluded_apps, app_name);
  const bool secure = s.deps.finish.focus_may_be_password();
  timer.record_step("ax_secure");
  // Stricter than the history rule below: an application on the default list stays private even if
  // the user took it off their own list. Its dictations can then be saved, but its text before the
  // caret is not read and no corrections are learned.
  const bool is_private = excluded || secure || listed(default_excluded_apps(), app_name);
  const std::optional<std::string> before =
      is_private ? std::nullopt : s.deps.finish.text_before_caret();
  timer.record_step("ax_caret");
  FittedText fitted = fit_to_caret(before, std::move(placed), snippet.has_value());

  // Recorded before the paste; if that fails, `keep_unpasted` replaces the record.
  if (s.speech_model)
    s.last_dictation = LastDictation{.window = s.deps.finish.foreground_window(),
                                     .history_id = std::nullopt,
                                     .text = fitted.text,
                                     .audio_ms = audio_ms,
                                     .engine = recognition::model_engine(*s.speech_model)};
  const bool pasted =
      s.deps.finish.paste_text(fitted.needs_space ? " " + fitted.text : fitted.text);
  timer.record_step("paste");
  // Counted as pasted only once the paste was made; a text left for the user is a copy.
  if (pasted)
    report(s, cloud::metric::Dictation{
                  .words = final_words, .latency_ms = latency_ms, .audio_ms = audio_ms});
  report(s, cloud::metric::DictationDone{.duration_s = static_cast<double>(audio_ms) / 1000.0,
                                         .words = final_words,
                                         .mode = mode,
                                         .result = pasted ? cloud::DictationResult::Pasted
                                                          : cloud::DictationResult::Copied});
  if (!pasted) {
    // The fitted text already holds the snippet, if there was one, so none is passed along.
    keep_unpasted(s, UnpastedDictation{.text = fitted.text,
                                       .snippet = std::nullopt,
                                       .heard = styled_heard,
                                       .audio_ms = audio_ms,
                                       .latency_ms = latency_ms});
    return;
  }
  if (label) logger.info("dictation polish: pasted {}", *label);
  if (!excluded && !secure && s.keep_history) {
    const auto id = s.deps.finish.save_dictation(DictationEntry{.text = fitted.text,
                                                                .app_name = app_name,
                                                                .bundle_id = std::nullopt,
                                                                .heard = styled_heard,
                                                                .words = word_count(fitted.text),
                                                                .speaking_ms = audio_ms,
                                                                .latency_ms = latency_ms});
    // The id exists only after the save, and the polish changes below copy it from here, so this
    // order must stay.
    if (s.last_dictation) s.last_dictation->history_id = id;
  }
  // A lost part outranks a failed polish, as words are missing from the text; a failed polish
  // still pasted them as heard.
  show_bar(s, piece_lost ? VoiceBarState::PartLost
              : failure  ? VoiceBarState::PolishFailed
                         : VoiceBarState::Pasted);
  // Set only when the polish really changed words, so an unchanged text brings up no list of
  // changes.
  if (styled_heard && s.last_dictation)
    show_polish_changes(s, LastPolish{.window = s.last_dictation->window,
                                      .history_id = s.last_dictation->history_id,
                                      .heard = *styled_heard,
                                      .polished = fitted.text,
                                      .audio_ms = audio_ms,
                                      .selection = false});
  // Corrections are learned only from a dictation that was pasted, and never in a private
  // application or a possible password field.
  if (s.last_dictation && !is_private)
    s.deps.finish.start_correction_learner(s.last_dictation->text);
}

} // namespace tessaly::dictation::controller_steps
