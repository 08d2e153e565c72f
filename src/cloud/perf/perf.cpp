// Performance lines and the timing records behind them. The two records are plain values
// behind their own mutexes, held only to copy or overwrite.
#include "src/cloud/perf/perf.h"

#include "src/common/launch_instant.h"
#include "src/common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace tessaly::cloud::perf {
namespace {

// The note and its instant are stored as one value under one mutex, so a reader cannot pair one
// note with another's stop time.
struct LastStop {
  std::int64_t note_id;
  Clock::time_point at;
};

std::mutex last_stop_mutex;
std::optional<LastStop> last_stop;

std::mutex hotkey_mutex;
std::optional<Clock::time_point> hotkey_down;

void append_value(std::string &text, std::uint64_t value) {
  fmt::format_to(std::back_inserter(text), "{}", value);
}

void append_value(std::string &text, Duration value) {
  // Whole seconds and nanoseconds kept apart so long durations lose no precision before the
  // conversion to milliseconds.
  const auto seconds = static_cast<double>(value.count() / 1'000'000'000);
  const auto nanos = static_cast<double>(value.count() % 1'000'000'000);
  // For 1,234,567,890 ns the parts are 1 s and 234,567,890 ns, which print as "1234.6".
  fmt::format_to(std::back_inserter(text), "{:.1f}", (seconds + nanos / 1e9) * 1000.0);
}

bool perf_enabled() {
  return log_filter_admits(LogLevel::Info, kPerfTarget);
}

void write_line(std::string_view name, std::span<const PerfField> fields) {
  // Checked before formatting, so a filtered line costs no string building.
  if (!perf_enabled()) return;
  const std::string text = format_perf_line(name, fields);
  log_record(LogLevel::Info, kPerfTarget, text);
}

Duration since(Clock::time_point at) {
  return std::chrono::duration_cast<Duration>(Clock::now() - at);
}

} // namespace

std::string format_perf_line(std::string_view name, std::span<const PerfField> fields) {
  std::string text = "perf: ";
  text += name;
  for (const PerfField &field : fields) {
    text += ' ';
    text += field.key;
    text += '=';
    // The variant's alternative selects the append_value overload: plain digits for a count,
    // milliseconds for a duration.
    std::visit([&](auto value) { append_value(text, value); }, field.value);
  }
  return text;
}

void log_perf(std::string_view name, std::span<const PerfField> fields) {
  write_line(name, fields);
}

void log_perf_mark(std::string_view name) {
  log_perf(name, {{"t_ms", since(launch_instant())}});
}

void record_recording_stop(std::int64_t note_id, Clock::time_point at) {
  std::lock_guard lock(last_stop_mutex);
  // Each stop overwrites the one before, so just the latest can be measured against.
  last_stop = LastStop{note_id, at};
}

void log_perf_since_stop(std::string_view name) {
  std::optional<LastStop> stop;
  {
    std::lock_guard lock(last_stop_mutex);
    // Copied out so that formatting and logging run without the mutex, and a thread recording a
    // new stop does not wait for them.
    stop = last_stop;
  }
  if (!stop) return log_perf(name);
  log_perf(name, {{"since_stop_ms", since(stop->at)}});
}

void log_notes_updated(std::int64_t note_id) {
  std::optional<LastStop> stop;
  {
    std::lock_guard lock(last_stop_mutex);
    stop = last_stop;
  }
  // If note 7 stopped last, an update of note 5 gets the bare line, because the elapsed time would
  // belong to a different recording.
  if (!stop || stop->note_id != note_id) return log_perf("notes_updated");
  log_perf("notes_updated", {{"since_stop_ms", since(stop->at)}});
}

void record_hotkey_down(Clock::time_point at) {
  std::lock_guard lock(hotkey_mutex);
  hotkey_down = at;
}

std::optional<Duration> since_hotkey_down() {
  std::optional<Clock::time_point> at;
  {
    std::lock_guard lock(hotkey_mutex);
    at = hotkey_down;
  }
  // No value means no press has been recorded yet. Reading does not clear the record, so later
  // calls measure from the same press.
  if (!at) return std::nullopt;
  return since(*at);
}

void log_voice_ready(bool trusted, Clock::time_point check_started) {
  log_perf("voice_ready",
           {{"trusted", std::uint64_t{trusted ? 1u : 0u}}, {"check_ms", since(check_started)}});
  log_perf_mark("launch_voice_ready");
}

// The timer keeps views of its own name and of the step names until the destructor prints them, so
// their text must outlive it. The clock is called right here and must not be empty; `now_` is
// declared before `started_`, so it is initialized in time.
StepTimer::StepTimer(std::string_view name, Now now)
    : name_(name), now_(std::move(now)), started_(now_()), last_(started_) {}

// Clearing the source's flag leaves exactly one timer to write the line; the source's destructor
// then returns before calling its moved-from clock.
StepTimer::StepTimer(StepTimer &&other) noexcept
    : name_(other.name_), now_(std::move(other.now_)), started_(other.started_), last_(other.last_),
      steps_(std::move(other.steps_)), active_(std::exchange(other.active_, false)) {}

StepTimer::~StepTimer() {
  if (!active_) return;
  // The total runs from the start, not from the sum of the steps, so it includes time after the
  // last step. With steps at 30 ms and 50 ms and destruction at 55 ms, the line shows 30.0, 20.0
  // and total 55.0.
  steps_.push_back({"total", std::chrono::duration_cast<Duration>(now_() - started_)});
  log_perf(name_, steps_);
}

void StepTimer::record_step(std::string_view step) {
  const Clock::time_point now = now_();
  // A clock read that went back (an injected one can) counts as no time, never as negative.
  steps_.push_back(
      {step, std::chrono::duration_cast<Duration>(std::max(now - last_, Clock::duration::zero()))});
  // The new reading is kept even when it went back: after 50 ms, a reading of 40 counts as 0, and
  // a following one of 45 counts as 5.
  last_ = now;
}

void StepTimer::record_count(std::string_view name, std::uint64_t count) {
  steps_.push_back({name, count});
}

} // namespace tessaly::cloud::perf
