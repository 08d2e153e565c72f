// One speech window through recognition, the text filters and the guard into the line queue.
#include "src/recording/controller/transcribe.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/recognition/split.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

// Casting a NaN or an out-of-range double to an integer is undefined, hence the checks. As a
// double, kMax rounds up to 2^63, one more than the largest int64, so the test has to be >= and
// not >.
std::int64_t to_ms(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Locks the queue first and the statistics second; code that needs both must keep this order. The
// callers below hold neither lock when they get here.
template <class Change>
void count(LiveTranscriber &transcriber, std::uint8_t stream, Change change) {
  std::lock_guard queue_lock(transcriber.queue->lock);
  std::lock_guard stats_lock(transcriber.queue->stats->lock);
  change(transcriber.queue->stats->streams[stream]);
}

} // namespace

// Returns a copy made under the lock, so one window keeps the same options from recognition to
// text clean-up even if they change meanwhile.
recognition::TranscribeOptions copy_options(LiveTranscriber &transcriber) {
  std::lock_guard lock(transcriber.options_lock);
  return transcriber.options;
}

std::string clean_line_text(const LiveTranscriber &transcriber, std::string_view raw,
                            const recognition::TranscribeOptions &options) {
  std::string line = engine::strip_hallucinations(text::trim(raw), options.language);
  // The filler filter is given the language only when one is set and the engine is Parakeet;
  // otherwise it gets none.
  const bool fillers = options.language && transcriber.engine == engine::Engine::Parakeet;
  line = engine::strip_english_fillers(line, fillers ? options.language : std::nullopt);
  // The user's own spellings, before the guard judges the line and the queue stores it.
  return engine::apply_dictionary(line, options.vocabulary);
}

// Without a detector the answer is false, so the window goes on to recognition. The lock keeps the
// workers from using the one detector at the same time.
bool window_has_no_speech(LiveTranscriber &transcriber, std::span<const float> samples) {
  std::lock_guard lock(transcriber.detector_lock);
  if (!transcriber.detector) return false;
  return !engine::vad_speech_chunks(*transcriber.detector, samples);
}

// `memory` links the windows of a stream: it holds the guard's state and the tail, the last
// accepted line of a window marked `cut`, which is used to remove repeated words from the start of
// the next one.
void transcribe_window(LiveTranscriber &transcriber, std::uint8_t stream,
                       const SpeechWindow &window, std::uint64_t skipped_samples,
                       GuardMemory &memory, std::uint64_t queue_ms) {
  const auto &samples = window.samples;
  // An empty window passes this test too and ends here. A window of zeros or without speech clears
  // the tail, so later text is not compared with a line from before the gap.
  if (std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; })) {
    memory.tail.reset();
    return;
  }
  if (window_has_no_speech(transcriber, samples)) {
    memory.tail.reset();
    count(transcriber, stream, [](StreamStats &stats) { ++stats.no_speech_windows; });
    return;
  }
  const auto options = copy_options(transcriber);

  const auto waited = std::chrono::steady_clock::now();
  // The model is used by one window at a time. The wait for the lock is measured apart from the
  // recognition itself.
  std::unique_lock model_lock(transcriber.model_lock);
  const auto started = std::chrono::steady_clock::now();
  auto result = recognition::split_long_audio(*transcriber.model, samples, options);
  model_lock.unlock();
  const auto asr = std::chrono::steady_clock::now() - started;

  const std::uint64_t audio_ms = samples.size() / 16;
  std::uint64_t rtf_milli = 0;
  // Fewer than 16 samples make audio_ms 0, so the ratio stays 0 instead of dividing by it.
  // Otherwise 0.5 s spent on 2000 ms of audio gives 250. The cap just under 2^64 keeps the cast in
  // range.
  if (samples.size() >= 16) {
    const double rtf =
        std::chrono::duration<double>(asr).count() * 1'000'000.0 / static_cast<double>(audio_ms);
    rtf_milli =
        rtf >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rtf);
  }
  cloud::perf::log_perf("notes_chunk", {{"them", std::uint64_t{stream}},
                                        {"audio_ms", audio_ms},
                                        {"asr_ms", cloud::perf::Duration(asr)},
                                        {"rtf_milli", rtf_milli},
                                        {"lock_ms", cloud::perf::Duration(started - waited)},
                                        {"queue_ms", queue_ms}});
  const bool split = result && result->split;
  count(transcriber, stream, [&](StreamStats &stats) {
    stats.asr_ms += whole_ms(std::chrono::steady_clock::now() - started);
    stats.audio_ms += audio_ms;
    if (split) ++stats.split_windows;
  });
  if (!result) {
    logger.warn("notes: transcribe failed: {}", engine::format_transcribe_error(result.error()));
    if (transcriber.queue->report) transcriber.queue->report("notes_transcribe");
    return;
  }

  const std::int64_t base =
      static_cast<std::int64_t>(window.start_ms) + static_cast<std::int64_t>(skipped_samples / 24);
  auto tail = std::exchange(memory.tail, std::nullopt);
  const std::string language = options.language.value_or("en");
  const auto &segments = result->segments;
  for (std::size_t j = 0; j < segments.size(); ++j) {
    const auto &segment = segments[j];
    const bool last_of_cut = window.cut && j + 1 == segments.size();
    std::string piece(text::trim(segment.text));
    if (last_of_cut) piece = engine::trim_end_marks(piece);
    // The tail is spent on the first piece that has text; later pieces of the window are not
    // compared with it.
    if (tail && !piece.empty()) {
      piece = engine::dedupe_chunk_overlap(*tail, piece, language);
      tail.reset();
    }
    std::string line = clean_line_text(transcriber, piece, options);
    // A no-speech probability of 0.2 gives a confidence of 0.8; a segment without one counts as 1.
    const float confidence = segment.no_speech_prob ? 1.0f - *segment.no_speech_prob : 1.0f;
    if (line.empty()) continue;
    if (engine::accept_line(memory.guard, line, confidence)) {
      LiveLine live{stream, base + to_ms(static_cast<double>(segment.start) * 1000.0),
                    base + to_ms(static_cast<double>(segment.end) * 1000.0), line, confidence};
      {
        std::lock_guard lock(transcriber.queue->lock);
        queue_transcript_line(*transcriber.queue, std::move(live));
      }
      // Set after clean-up and for an accepted line only, so text the guard dropped cannot shorten
      // the next window.
      if (last_of_cut) memory.tail = line;
    } else {
      count(transcriber, stream, [](StreamStats &stats) { ++stats.guard_dropped; });
    }
  }
}

} // namespace tessaly::recording
