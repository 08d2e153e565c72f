// The performance line: "perf: {name} key=value ..." at information level under the target
// "brevant_desktop::perf", the one machine-readable shape in which every subsystem logs its
// timings. Durations print as milliseconds with one decimal, integers plainly. Beside it sit the
// small timing records the line reads: the process-start instant (launch marks), the last
// recording stop, the last press of the dictation shortcut, and the step timer for staged work.
// Nothing here fails; with the information level off no text is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::cloud::perf {

inline constexpr std::string_view kPerfTarget = "brevant_desktop::perf";

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

struct PerfField {
  std::string_view key; // static text, snake_case with its unit ("audio_ms")
  std::variant<std::uint64_t, Duration> value;
};

// The text of a line, without the logger's time stamp and level.
std::string format_perf_line(std::string_view name, std::span<const PerfField> fields);

void log_perf(std::string_view name, std::span<const PerfField> fields = {});
inline void log_perf(std::string_view name, std::initializer_list<PerfField> fields) {
  log_perf(name, std::span<const PerfField>(fields.begin(), fields.size()));
}

// `name` with t_ms, the time since the process-start instant.
void log_perf_mark(std::string_view name);

// The recording stop hands its note and instant here; "since_stop_ms" measures from the latest.
void record_recording_stop(std::int64_t note_id, Clock::time_point at = Clock::now());
// `name` with since_stop_ms, or the bare line before any stop.
void log_perf_since_stop(std::string_view name);
// "notes_updated" with since_stop_ms when `note_id` is the note stopped last, else bare.
void log_notes_updated(std::int64_t note_id);

// The dictation shortcut's key-down instant.
void record_hotkey_down(Clock::time_point at = Clock::now());
std::optional<Duration> since_hotkey_down();

// "voice_ready" trusted=0|1 check_ms=..., then the launch mark "launch_voice_ready".
void log_voice_ready(bool trusted, Clock::time_point check_started);

// Times staged work: each record_step appends the time since the previous step (record_count a
// number instead); when the timer is dropped (also on an early return or an error) it appends
// "total", the time since the start, and writes one line named after the timer. A moved-from
// timer writes nothing.
class StepTimer {
public:
  using Now = std::function<Clock::time_point()>;

  explicit StepTimer(std::string_view name, Now now = Clock::now);
  ~StepTimer();
  StepTimer(StepTimer &&other) noexcept;
  StepTimer &operator=(StepTimer &&) = delete;
  StepTimer(const StepTimer &) = delete;
  StepTimer &operator=(const StepTimer &) = delete;

  void record_step(std::string_view step);
  // A count among the steps ("passages=3"); the step clock runs on.
  void record_count(std::string_view name, std::uint64_t count);

private:
  std::string_view name_;
  Now now_;
  Clock::time_point started_;
  Clock::time_point last_;
  std::vector<PerfField> steps_;
  bool active_ = true;
};

inline void record_step(StepTimer &timer, std::string_view step) {
  timer.record_step(step);
}

} // namespace tessaly::cloud::perf
