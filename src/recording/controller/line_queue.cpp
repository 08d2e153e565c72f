// Holding, testing and saving the live lines of a recording run.
#include "src/recording/controller/line_queue.h"

#include "src/common/log.h"
#include "src/engine/text/guard.h"
#include "src/store/notes/notes.h"

#include <algorithm>
#include <cmath>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

// The marks use both ends of the int64 range as special values, and signed overflow is undefined,
// so the bound is tested by subtraction before the sum is made. kNoMark plus -30,000 stays
// kNoMark, and kStreamEnded plus 2000 stays kStreamEnded.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kStreamEnded - b) return kStreamEnded;
  if (b < 0 && a < kNoMark - b) return kNoMark;
  return a + b;
}

// Averages the mean square over the line's whole length, weighting each entry by its overlap. Time
// that no entry covers counts as silence: a 1000 ms line with one 400 ms overlap at 0.01 gives 400
// * 0.01 / 1000 = 0.004.
float level_over(const std::deque<LevelEntry> &history, const LiveLine &line) {
  double sum = 0.0;
  std::int64_t covered = 0;
  for (const auto &entry : history) {
    const std::int64_t overlap =
        std::min(line.end_ms, entry.end_ms) - std::max(line.start_ms, entry.start_ms);
    if (overlap <= 0) continue;
    sum += static_cast<double>(overlap) * entry.mean_square;
    covered += overlap;
  }
  // Overlapping entries can cover more than the line's length, and a line of no length would
  // otherwise divide by zero.
  const std::int64_t span = std::max({line.end_ms - line.start_ms, covered, std::int64_t{1}});
  return static_cast<float>(sum / static_cast<double>(span));
}

// Whether the line passes the level test; counts and records its level under the stats lock.
bool passes_level_test(LiveLineQueue &queue, float mic_level, float system_level) {
  bool dropped = false;
  // Once the system stream has been heard, the microphone is judged against it; before that only
  // the plain silence test applies, and only if switched on. With neither flag set every line
  // passes.
  if (queue.system_heard)
    dropped = engine::is_mic_bleed(mic_level, system_level);
  else if (queue.silence_test)
    dropped = engine::is_silent_db(mic_level);
  std::lock_guard lock(queue.stats->lock);
  auto &mic = queue.stats->streams[0];
  if (dropped) {
    ++mic.level_dropped;
    return false;
  }
  // The levels are mean squares, hence 10 and not 20: 0.001 becomes -30 dB. The floor turns a
  // level of zero into -120 dB instead of minus infinity.
  mic.levels_db.push_back(10.0f * std::log10(std::max(mic_level, 1e-12f)));
  return true;
}

void report(const LiveLineQueue &queue, std::string_view stage) {
  if (queue.report) queue.report(stage);
}

} // namespace

// The returned function shares ownership of the store and locks it anew for each insert, so the
// lock is free between a failed try and its retry.
InsertSegment insert_into(std::shared_ptr<store::NotesStore> store) {
  return [store = std::move(store)](std::int64_t note_id, std::string_view stream,
                                    std::int64_t start_ms, std::int64_t end_ms,
                                    std::string_view text, float confidence) {
    auto locked = store->lock();
    return store::insert_segment(locked.db(), note_id, stream, start_ms, end_ms, text, confidence);
  };
}

std::int64_t history_horizon(const LiveLineQueue &queue) {
  // A held line can start well before the watermark and still needs the history around it. A
  // watermark of 90,000 with a held line from 70,000 gives 40,000.
  std::int64_t horizon = queue.watermark[0];
  for (const auto &line : queue.held_mic)
    horizon = std::min(horizon, line.start_ms);
  return saturating_add(horizon, -30'000);
}

void queue_transcript_line(LiveLineQueue &queue, LiveLine line) {
  if (line.stream == 1) {
    const std::int64_t threshold = history_horizon(queue);
    std::erase_if(queue.recent_system,
                  [threshold](const SavedSystemLine &saved) { return saved.end_ms <= threshold; });
    queue.recent_system.push_back({line.start_ms, line.end_ms, line.text});
    save_live_line(queue, line);
    return;
  }
  queue.held_mic.push_back(std::move(line));
  // kNoMark cannot raise the watermark, so this call only tests the held lines again; the new one
  // may be released at once.
  release_mic_lines(queue, 1, kNoMark);
}

void release_mic_lines(LiveLineQueue &queue, std::uint8_t stream, std::int64_t mark) {
  queue.watermark[stream] = std::max(queue.watermark[stream], mark);

  std::int64_t clock_bound = kNoMark;
  if (queue.system_backlog->load() <= 12'000) {
    // Text of a window still open has not arrived as a line, so the clock vouches only for the
    // time before that window's start.
    const auto position = static_cast<std::int64_t>(active_ms(*queue.clock));
    clock_bound = queue.system_window_open && queue.system_window_start_ms < position
                      ? queue.system_window_start_ms
                      : position;
  }
  // With a reach of 12,500 a line ending at 10,500 is released and one ending at 10,501 stays
  // held. A watermark of kStreamEnded releases everything, since the saturated sum cannot exceed
  // it.
  const std::int64_t reach = std::max(queue.watermark[1], clock_bound);

  std::vector<LiveLine> released;
  std::vector<LiveLine> still_held;
  for (auto &line : queue.held_mic)
    (saturating_add(line.end_ms, 2000) > reach ? still_held : released).push_back(std::move(line));
  queue.held_mic = std::move(still_held);
  if (released.empty()) return; // most calls: the system lines need no copy

  std::vector<engine::TimedLine> others;
  others.reserve(queue.recent_system.size());
  for (const auto &saved : queue.recent_system)
    others.push_back({saved.start_ms, saved.end_ms, saved.text});

  for (const auto &line : released) {
    const float mic_level = level_over(queue.levels[0], line);
    const float system_level = level_over(queue.levels[1], line);
    // Echo is tested first, so an echoed line is not counted among the level drops.
    if (engine::is_echo_of_other_stream({line.start_ms, line.end_ms, line.text}, others)) continue;
    if (!passes_level_test(queue, mic_level, system_level)) continue;
    save_live_line(queue, line);
  }
}

void save_live_line(LiveLineQueue &queue, const LiveLine &line) {
  const auto stream = stream_name(line.stream);
  const std::int64_t start = line.start_ms + queue.offset_ms;
  const std::int64_t end = line.end_ms + queue.offset_ms;
  auto saved = queue.insert(queue.note_id, stream, start, end, line.text, line.confidence);
  // A busy or briefly locked file often takes the line on a second try.
  if (!saved) saved = queue.insert(queue.note_id, stream, start, end, line.text, line.confidence);
  if (!saved) {
    // What was said stays out of the log: the line is named by its time and stream only.
    logger.warn("notes: could not save a segment: {} (line at {} ms on {})", saved.error().message,
                start, stream);
    queue.save_failures->fetch_add(1);
    report(queue, "notes_segment_save");
    return;
  }

  const auto position = static_cast<std::int64_t>(active_ms(*queue.clock));
  // Both values are run time, without the note offset. The clamp keeps a line that ends ahead of
  // the clock from wrapping to a huge unsigned lag.
  const auto lag = static_cast<std::uint64_t>(std::max<std::int64_t>(0, position - line.end_ms));
  std::lock_guard lock(queue.stats->lock);
  auto &stats = queue.stats->streams[line.stream];
  ++stats.lines;
  stats.lag_sum_ms += lag;
  stats.lag_max_ms = std::max(stats.lag_max_ms, lag);
  stats.lags_ms.push_back(lag);
  // The event needs the new row's id, so it follows a successful insert. The stats lock is still
  // held here, so the sink must not take it.
  if (queue.on_event)
    queue.on_event(live_event::Line{line.text, std::string(stream), *saved, queue.note_id, start,
                                    end, line.confidence});
}

} // namespace tessaly::recording
