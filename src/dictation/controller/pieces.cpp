// The audio blocks of a press: levels, pieces cut at pauses and their recognition.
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

// ---- audio blocks and recognition ----

tl::expected<std::string, engine::TranscribeError>
transcribe_samples(DictationController &s, std::span<const float> samples) {
  // A missing model is an ordinary error value here. recognise_piece then sees that speech_model
  // is unset and does not count the piece as lost.
  if (!s.speech_model)
    return tl::unexpected(engine::TranscribeError{.kind = engine::TranscribeErrorKind::Other,
                                                  .detail = "no model loaded"});
  recognition::TranscribeOptions options{.vocabulary = s.dictionary, .language = s.language};
  std::vector<recognition::SpeechSegment> segments;
  // With a detector loaded the audio goes through the path that may split it. Without one the
  // samples go to the model in a single call. Both paths leave their result in the same segment
  // list.
  if (s.vad) {
    auto result = recognition::split_long_audio(*s.speech_model, samples, options);
    if (!result) {
      logger.warn("dictation: transcribe failed: {}",
                  engine::format_transcribe_error(result.error()));
      return tl::unexpected(result.error());
    }
    if (result->split) ++s.split_retries;
    segments = std::move(result->segments);
  } else {
    auto result = recognition::model_transcribe(*s.speech_model, samples, options);
    if (!result) {
      logger.warn("dictation: transcribe failed: {}",
                  engine::format_transcribe_error(result.error()));
      return tl::unexpected(result.error());
    }
    segments = std::move(*result);
  }
  std::string out;
  // Segments are trimmed, blank ones are dropped and the rest joined by one space: " Hello ", ""
  // and "world" give "Hello world".
  for (const auto &segment : segments) {
    const std::string_view trimmed = text::trim(segment.text);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += ' ';
    out += trimmed;
  }
  // The hints only make the recogniser likelier to hear a term; the user's spelling is written
  // here.
  return engine::apply_dictionary(out, s.dictionary);
}

std::optional<std::string> recognise_piece(DictationController &s,
                                           std::span<const std::int16_t> piece) {
  auto resampled = recognition::resample_to_16k(piece, s.sample_rate);
  if (!resampled) return std::nullopt;
  // At 16 kHz a millisecond is 16 samples, so 240,000 samples are 15,000 ms. The division rounds
  // down: fewer than 16 samples give 0, which the ratio below must not divide by.
  const std::uint64_t audio_ms = resampled->size() / 16;
  const auto t0 = Clock::now();
  // Without a detector every piece counts as speech and goes to the model.
  const bool speech = s.vad ? engine::vad_speech_chunks(*s.vad, *resampled) : true;
  if (!speech) {
    ++s.skipped_pieces;
    cloud::perf::log_perf(
        "dictation_chunk",
        {{"audio_ms", audio_ms}, {"vad_ms", Clock::now() - t0}, {"speech", std::uint64_t{0}}});
    return std::nullopt;
  }
  const Duration vad_time = Clock::now() - t0;
  const auto t1 = Clock::now();
  auto text = transcribe_samples(s, *resampled);
  // A failed piece is tried once more at once, whatever the error was. The time logged as asr_ms
  // covers both attempts.
  if (!text) text = transcribe_samples(s, *resampled);
  const Duration asr = Clock::now() - t1;
  std::uint64_t rtf_milli = 0;
  if (resampled->size() >= 16) {
    const double micros = std::chrono::duration<double, std::micro>(asr).count();
    // Microseconds of work per millisecond of audio are thousandths of real time: 3 s spent on 15
    // s of audio is 3,000,000 / 15,000 = 200, that is 0.2 times real time.
    const double q = micros / static_cast<double>(audio_ms);
    // Converting a double that does not fit the integer type is undefined, so the value is capped
    // a little below 2^64 and kept from going negative before the cast.
    rtf_milli = q >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                            : static_cast<std::uint64_t>(std::max(q, 0.0));
  }
  cloud::perf::log_perf("dictation_chunk", {{"audio_ms", audio_ms},
                                            {"vad_ms", vad_time},
                                            {"asr_ms", asr},
                                            {"rtf_milli", rtf_milli},
                                            {"speech", std::uint64_t{1}}});
  if (!text) {
    // Only a failure with a model present marks the piece as lost and is reported. With no model
    // loaded the caller just gets no text.
    if (s.speech_model) {
      s.piece_lost = true;
      report(s, cloud::metric::AppError{.kind = cloud::MetricStage::DictationTranscribe,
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
  // Audio is taken only during a press, and not after the stop has been noted: what is said after
  // that moment stays out of the dictation.
  if (s.phase.kind == PhaseKind::Idle || s.stop_pressed_at) return;
  // The window in front is looked up once per pending flag, even if none is found, and a target
  // the press already set is kept. The app name is cleared before the window is stored.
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
    // Hands-free audio is checked for speech in stretches of at least one second: at 48,000 Hz
    // with blocks of 480 samples, every 100 blocks. The buffer is emptied even when resampling
    // fails, so it cannot grow, and speech_seen is only ever raised here.
    if (s.vad_audio.size() >= s.sample_rate) {
      if (auto resampled = recognition::resample_to_16k(s.vad_audio, s.sample_rate))
        if (engine::vad_speech_chunks(*s.vad, *resampled)) s.speech_seen = true;
      s.vad_audio.clear();
    }
  }
  s.pending_audio.insert(s.pending_audio.end(), block.begin(), block.end());
  // Cutting a piece off does not lower this count. send_polish_batch relies on it as the position
  // in the whole dictation.
  s.total_samples += block.size();
  if (std::any_of(block.begin(), block.end(), [](std::int16_t v) { return v != 0; }))
    s.sound_seen = true;

  s.level_peak = std::max(s.level_peak, saturated_peak(block));
  s.level_count += block.size();
  // The bar gets the highest peak of about 50 ms, 2,400 samples at 48,000 Hz, rather than a value
  // for each block. Dividing by 32767 turns a full-scale peak into 1.0.
  if (s.level_count >= s.sample_rate / 20) {
    emit_voice_level(s, static_cast<float>(s.level_peak) / 32767.0f);
    s.level_peak = 0;
    s.level_count = 0;
  }
  if (s.pending_audio.size() < 15ull * s.sample_rate) return;

  // Once 15 s are waiting, the front part up to the cut is recognised, and the remainder stays as
  // the beginning of the next piece. At most one piece is cut per block.
  const std::size_t cut = piece_cut(s.pending_audio, s.sample_rate);
  std::vector<std::int16_t> piece(s.pending_audio.begin(),
                                  s.pending_audio.begin() + static_cast<std::ptrdiff_t>(cut));
  s.pending_audio.erase(s.pending_audio.begin(),
                        s.pending_audio.begin() + static_cast<std::ptrdiff_t>(cut));
  if (auto text = recognise_piece(s, piece)) s.piece_texts.push_back(std::move(*text));
  if (s.cloud_polish && s.auto_polish && s.deps.finish.cloud_enabled()) send_polish_batch(s);
}

// While the user goes on speaking, whole sentences already heard go to the cloud, so that the
// finishing mostly finds them polished.
void send_polish_batch(DictationController &s) {
  // When enough batches are already under way nothing is sent. No words are lost by that, because
  // the next call starts again from all the piece texts.
  if (polish::poll_batches(s.polish_batches) >= polish::kBatchesInFlight) return;
  if (!s.deps.finish.uncovered_words) return;
  // The whole text so far is tidied afresh and compared with the batches already sent, so that
  // only the words they leave over are considered.
  const std::string so_far = s.deps.finish.tidy_text(s.piece_texts, s.language);
  const std::vector<std::string> sent = polish::batch_texts(s.polish_batches);
  const auto words = s.deps.finish.uncovered_words(so_far, sent);
  if (!words) return;
  // Only the leading words up to the cut are sent. The words behind it wait for a later call.
  const auto cut = polish::batch_cut(*words);
  if (!cut) return;
  std::string text = text::join_words(std::span(words->data(), *cut));
  // The end position is in milliseconds and includes audio still waiting to be cut. Each task is
  // given only the stretch since the previous batch: ends at 30,000 and 45,000 ms give 30,000 and
  // then 15,000.
  const std::uint64_t audio_end = s.total_samples * 1000 / s.sample_rate;
  const std::uint64_t previous =
      s.polish_batches.empty() ? 0 : s.polish_batches.back().audio_end_ms;
  // The task must be started before the text is moved into the batch record. The record keeps the
  // text so that later calls can tell what was sent.
  auto queue = s.deps.finish.spawn_polish_task(text, audio_end - previous);
  s.polish_batches.push_back(polish::PolishBatch{.queue = std::move(queue),
                                                 .text = std::move(text),
                                                 .result = std::nullopt,
                                                 .audio_end_ms = audio_end});
}

} // namespace tessaly::dictation::controller_steps
