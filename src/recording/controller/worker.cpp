// A stream's blocks through voice-activity detection into speech windows and partial text.
#include "src/recording/controller/worker.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/unicode_text.h"
#include "src/engine/text/tuning.h"
#include "src/recognition/speech_model.h"
#include "src/recording/base/resample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};
// No real window start reaches this value, so the first window never looks like a continuation of
// an earlier partial.
constexpr std::uint64_t kNoPartial = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kPartialStep = 24'000;    // 1.5 s of new window audio at 16 kHz
constexpr std::uint64_t kMicPartialTail = 64'000; // 4 s
constexpr std::uint64_t kPartialBacklog = 12'000; // 0.5 s at 24 kHz
// How far before the clock an idle microphone's next line may still start: the intake's
// second of slack, a detector's pre-roll and a long block, with room to spare.
constexpr std::int64_t kIdleMarginMs = 5'000;

// Division drops the fraction: 24,000 samples give 1,500 ms, and 24,015 still give 1,500.
std::uint64_t detector_ms(std::uint64_t samples_16k) {
  return samples_16k * 1000 / 16000;
}

class Worker {
public:
  explicit Worker(WorkerInputs inputs) : in_(std::move(inputs)) {
    const auto &tuning = engine::engine_tuning();
    max_window_ = static_cast<std::size_t>(tuning.max_window_s * 16000.0f);
    // The search span is capped at half a window, so a cut can't leave a tiny first part. With a
    // 20 s window and a 2 s search this is min(160,000, 32,000) = 32,000 samples.
    split_span_ = static_cast<std::size_t>(
        std::min(tuning.max_window_s * 8000.0f, tuning.cut_search_s * 16000.0f));
    // Dropping stops only at five sixths of the limit, so a backlog hovering at the limit doesn't
    // toggle it. For 43,200,000 samples the mark is 36,000,000, or 25 minutes.
    low_water_ = in_.backlog_limit - in_.backlog_limit / 6;
  }

  // Runs until the queue closes. No block means a timeout or a closed queue, and an empty block is
  // a marker that ends the open window. After an exception it is simply called again, so the
  // progress it needs lives in the members.
  void run() {
    for (;;) {
      auto block = in_.queue.recv_for(in_.idle_wait);
      if (!block) {
        if (in_.queue.closed()) break;
        release(idle_mark());
        continue;
      }
      if (block->empty())
        flush_marker();
      else
        take(std::move(*block));
    }
    // The exchange empties `open_` before transcription starts. If that throws, the next run
    // doesn't meet the same window again.
    if (open_) finish(*std::exchange(open_, std::nullopt));
    release(kStreamEnded);
  }

private:
  LiveLineQueue &queue() { return *in_.transcriber->queue; }
  std::int64_t skipped_ms() const { return static_cast<std::int64_t>(dropped_ / 24); }

  void release(std::int64_t mark) {
    std::lock_guard lock(queue().lock);
    release_mic_lines(queue(), in_.stream, mark);
  }

  // The progress to report after a wait with no block. A microphone that delivers nothing
  // still moves on with the clock: its next block comes at most a second behind the clock
  // (the intake puts silence ahead of a later one), so no line of it can start much earlier,
  // and the line queue may let go of what it keeps for older ones. A window left open, or the
  // system stream, reports nothing new.
  std::int64_t idle_mark() {
    if (in_.stream != 0 || open_) return kNoMark;
    const auto now = static_cast<std::int64_t>(active_ms(*queue().clock));
    return now - kIdleMarginMs;
  }

  void finish(const SpeechWindow &window) {
    transcribe_window(*in_.transcriber, in_.stream, window, dropped_, memory_, backlog_ms_);
  }

  // Ends the window at a marker. Only the system stream (1) goes on to clear its open-window flag
  // and report progress 2 s past what it has received: after 240,000 samples that is 12,000 ms. It
  // calls release_mic_lines directly because it already holds the lock that release() takes.
  void flush_marker() {
    if (open_) finish(*std::exchange(open_, std::nullopt));
    if (in_.stream != 1) return;
    std::lock_guard lock(queue().lock);
    queue().system_window_open = false;
    release_mic_lines(queue(), 1, static_cast<std::int64_t>(received_ / 24) + 2000);
  }

  // Handles one non-empty block: records its level, decides whether it must be dropped, then
  // detects speech and reports progress. The block must not be empty, since the mean divides by
  // its length; run() sends empty ones elsewhere.
  void take(Block block) {
    const std::uint64_t n = block.size();
    // Times come from the running total, not from summed block lengths, so rounding never builds
    // up. Dropped blocks count too, which keeps the level history in stream time.
    const auto start = static_cast<std::int64_t>(received_ / 24);
    received_ += n;
    const auto end = static_cast<std::int64_t>(received_ / 24);
    double sum = 0.0;
    for (const auto s : block) {
      const double x = static_cast<double>(s) / 32768.0;
      sum += x * x;
    }
    const auto mean_square = static_cast<float>(sum / static_cast<double>(n));
    {
      std::lock_guard lock(queue().lock);
      // Levels are appended in time order, so removing from the front until one ends after the
      // horizon is enough.
      const std::int64_t horizon = history_horizon(queue());
      auto &history = queue().levels[in_.stream];
      while (!history.empty() && history.front().end_ms <= horizon)
        history.pop_front();
      history.push_back({start, end, mean_square});
      if (in_.stream == 1 && mean_square > 0.0f) queue().system_heard = true;
    }
    // fetch_sub returns the count before the subtraction, so taking n off again gives what still
    // waits behind this block.
    const std::uint64_t backlog = in_.queued->fetch_sub(n) - n;
    backlog_ms_ = backlog / 24;

    if (backlog > in_.backlog_limit) {
      if (!dropping_) {
        logger.warn("notes: {} transcription is 30 min behind; dropping its oldest audio",
                    stream_name(in_.stream));
        // The open window is finished before `dropped_` grows, because its start is converted to
        // stream time with the samples dropped so far.
        if (open_) finish(*std::exchange(open_, std::nullopt));
        std::lock_guard lock(queue().lock);
        queue_transcript_line(queue(), {in_.stream, start + skipped_ms(), start + skipped_ms(),
                                        std::string(kSkippedLine), 1.0f});
      }
      dropped_ += n;
      dropping_ = true;
      return;
    }
    // Once dropping has begun, blocks below the limit are dropped as well until the backlog falls
    // to the low-water mark.
    if (dropping_ && backlog > low_water_) {
      dropped_ += n;
      return;
    }
    dropping_ = false;

    detect(block);
    if (open_ && backlog <= kPartialBacklog) partial();
    // An open window holds progress at its own start, as its line is still to come. Without one,
    // progress is all the audio the detector has seen.
    const std::uint64_t position = open_ ? open_->start_ms : detector_ms(processed_);
    std::lock_guard lock(queue().lock);
    if (in_.stream == 1) {
      queue().system_window_open = open_.has_value();
      if (open_)
        queue().system_window_start_ms = static_cast<std::int64_t>(open_->start_ms) + skipped_ms();
    }
    // Detector time leaves out dropped audio, so the skipped time is added back: 10,000 ms
    // detected with 48,000 samples dropped gives 12,000 ms.
    release_mic_lines(queue(), in_.stream, static_cast<std::int64_t>(position) + skipped_ms());
  }

  // Resamples the block, feeds the detector whole frames and opens, extends or closes the window
  // by its answers. Finished windows are collected and transcribed only after the loop, when
  // `carry_` and `processed_` already match, so a throw there feeds no frame twice.
  void detect(const Block &block) {
    auto resampled = resample_24k_to_16k(resampler_, block);
    carry_.insert(carry_.end(), resampled.begin(), resampled.end());
    const std::size_t frame = in_.detector->frame_size();
    std::vector<SpeechWindow> finished;
    std::size_t used = 0;
    for (; used + frame <= carry_.size(); used += frame) {
      std::span<const float> samples(carry_.data() + used, frame);
      const auto heard = in_.detector->push_frame(samples);
      // A frame without a verdict counts as silence and so closes an open window.
      if (heard && *heard) {
        if (!open_) {
          auto preroll = in_.detector->take_preroll();
          // The window starts where its pre-roll does, clamped at 0 because the subtraction is
          // unsigned. With 16,000 samples processed and 4,800 of pre-roll it starts at sample
          // 11,200, or 700 ms.
          const std::uint64_t before =
              processed_ > preroll.size() ? processed_ - preroll.size() : 0;
          open_ = SpeechWindow{std::move(preroll), detector_ms(before), false};
        }
        open_->samples.insert(open_->samples.end(), samples.begin(), samples.end());
        // Splits as soon as one more frame would not fit, so no window passes the limit.
        if (open_->samples.size() + frame > max_window_) split(finished, frame);
      } else if (open_) {
        finished.push_back(std::move(*std::exchange(open_, std::nullopt)));
      }
      processed_ += frame;
    }
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(used));
    if (!finished.empty() || open_) in_.speech_heard->store(true);
    for (const auto &window : finished)
      finish(window);
  }

  // Ends the full window at its quietest late point and opens the next with the remaining samples,
  // so no audio is lost or repeated. With nothing left over, `open_` stays empty and the next
  // speech frame opens a window as usual.
  void split(std::vector<SpeechWindow> &finished, std::size_t frame) {
    auto &window = *open_;
    const std::size_t at = window_split_point(window.samples, split_span_);
    std::vector<float> rest(window.samples.begin() + static_cast<std::ptrdiff_t>(at),
                            window.samples.end());
    window.samples.resize(at);
    window.cut = true;
    finished.push_back(std::move(window));
    open_.reset();
    if (!rest.empty()) {
      // `processed_` doesn't yet include the current frame, which is already in the window, so it
      // is added here. If the window ends at sample 400,000 and 12,000 remain, the new one starts
      // at 388,000, or 24,250 ms.
      const std::uint64_t first = processed_ + frame - rest.size();
      open_ = SpeechWindow{std::move(rest), detector_ms(first), false};
    }
  }

  // Recognises the open window so far and sends the text as a provisional event, leaving the
  // window untouched.
  void partial() {
    const auto &window = *open_;
    const std::uint64_t length = window.samples.size();
    // Growth is measured from the last attempt on the same window, or from 0 for a new one. After
    // an attempt at 24,000 samples the next waits for 48,000.
    const std::uint64_t base = window.start_ms == last_partial_start_ ? last_partial_length_ : 0;
    last_partial_length_ = base;
    if (length < base + kPartialStep) {
      last_partial_start_ = window.start_ms;
      return;
    }
    // The system stream is recognised from the window's start, the microphone only over its last 4
    // s: of 100,000 samples the first 36,000 are left out. The event still carries the window's
    // start.
    const std::uint64_t z = in_.stream == 1 ? length : std::min(length, kMicPartialTail);
    std::span<const float> tail(window.samples.data() + (length - z), z);
    const auto asked = std::chrono::steady_clock::now();
    const auto start_ms = static_cast<std::int64_t>(window.start_ms) + skipped_ms();
    // Noted before the checks below, so an attempt they turn away also waits for another 1.5 s of
    // audio.
    last_partial_start_ = window.start_ms;
    last_partial_length_ = length;

    if (std::all_of(tail.begin(), tail.end(), [](float s) { return s == 0.0f; })) return;
    auto &transcriber = *in_.transcriber;
    if (window_has_no_speech(transcriber, tail)) return;
    {
      std::lock_guard queue_lock(queue().lock);
      std::lock_guard stats_lock(queue().stats->lock);
      const auto &stats = queue().stats->streams[in_.stream];
      // Partials run only while recognition takes under 0.3 of the audio's length: 2,500 ms for
      // 10,000 ms passes, 3,000 ms doesn't. With no audio counted yet the answer is no, which also
      // avoids dividing by zero.
      const bool allowed =
          stats.audio_ms > 0 &&
          static_cast<double>(stats.asr_ms) / static_cast<double>(stats.audio_ms) < 0.3;
      if (!allowed) return;
    }
    const auto options = copy_options(transcriber);
    tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError> pieces;
    {
      // The model is held for the recognition alone, so the other stream's worker doesn't wait
      // through the text work.
      std::lock_guard model_lock(transcriber.model_lock);
      pieces = recognition::model_transcribe(*transcriber.model, tail, options);
    }
    if (pieces) {
      std::string joined;
      for (const auto &piece : *pieces) {
        const auto words = text::trim(piece.text);
        if (!joined.empty()) joined += ' ';
        joined += words;
      }
      const auto text = clean_line_text(transcriber, joined, options);
      if (!text.empty()) {
        std::lock_guard lock(queue().lock);
        if (queue().on_event)
          queue().on_event(live_event::Partial{text, std::string(stream_name(in_.stream)),
                                               queue().note_id, start_ms + queue().offset_ms});
      }
    }
    ++partial_calls_;
    cloud::perf::log_perf(
        "notes_partial",
        {{"them", std::uint64_t{in_.stream}},
         {"window_ms", z / 16},
         {"asr_ms", cloud::perf::Duration(std::chrono::steady_clock::now() - asked)},
         {"calls", partial_calls_}});
  }

  WorkerInputs in_;
  std::size_t max_window_ = 320'000;
  std::size_t split_span_ = 32'000;
  std::uint64_t low_water_ = 0;
  std::uint64_t received_ = 0;
  // Samples at 16 kHz given to the detector; unlike `received_` it excludes dropped blocks and the
  // samples in `carry_`.
  std::uint64_t processed_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t backlog_ms_ = 0;
  bool dropping_ = false;
  ResampleState resampler_; // one per stream, so block edges cost no samples
  // Resampled audio too short for a whole detector frame, kept for the next block.
  std::vector<float> carry_;
  std::optional<SpeechWindow> open_;
  std::uint64_t last_partial_start_ = kNoPartial;
  std::uint64_t last_partial_length_ = 0;
  std::uint64_t partial_calls_ = 0;
  GuardMemory memory_;
};

} // namespace

// Compares 20 ms frames by the sum of their absolute samples. For 320,000 samples and a span of
// 32,000 it looks at 100 frames from 288,000 on; if the one at 300,800 is quietest, the cut is at
// 301,120.
std::size_t window_split_point(std::span<const float> samples, std::size_t span) {
  constexpr std::size_t kFrame = 320;
  const std::size_t length = samples.size();
  const std::size_t lo = length > span ? length - span : 0;
  std::optional<std::size_t> best;
  double best_sum = 0.0;
  std::vector<std::size_t> starts;
  for (std::size_t at = lo; at + kFrame <= length; at += kFrame)
    starts.push_back(at);
  // Going backwards with a strict comparison lets the later of two equal frames win, which keeps
  // the first part longer.
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    double sum = 0.0;
    for (std::size_t i = *it; i < *it + kFrame; ++i)
      sum += std::fabs(static_cast<double>(samples[i]));
    if (!best || sum < best_sum) {
      best = *it;
      best_sum = sum;
    }
  }
  return best ? *best + kFrame : length;
}

void transcription_worker(WorkerInputs inputs) {
  const auto where = fmt::format("{} transcription", stream_name(inputs.stream));
  auto panics = inputs.panics;
  // The worker is built once, outside the loop, so its counters, open window and guard memory
  // survive an exception.
  Worker worker(std::move(inputs));
  // An exception escaping the stream's work would end the process with its held lines
  // unsaved. It is caught here, counted for the recording status, and the worker goes on
  // with its next block (or, once its queue has closed, with its end).
  for (;;) {
    try {
      worker.run();
      return;
    } catch (...) {
      report_panic(where);
      if (panics) panics->fetch_add(1);
    }
  }
}

} // namespace tessaly::recording
