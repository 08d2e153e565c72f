// The clock of one recording: active time is the monotonic time since the start minus the
// pauses, so a note's length never follows changes of the wall clock. Both streams' intake,
// the controller and the line saver share one clock behind its mutex; the intake holds it for
// a whole block, so Pause and Resume never land in the middle of one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tessaly::recording {

using MonoClock = std::chrono::steady_clock;
using MonoNow = std::function<MonoClock::time_point()>;

struct RecordingClock {
  explicit RecordingClock(MonoNow clock_now) : now(std::move(clock_now)), started(now()) {}

  MonoNow now;
  std::mutex lock;
  MonoClock::time_point started;
  std::optional<MonoClock::time_point> paused_at{};
  MonoClock::duration paused_total{};
};

// Whole milliseconds of active time at `at`, 0 when it would fall below zero. The caller holds
// the clock's lock.
std::uint64_t active_ms_at(const RecordingClock &clock, MonoClock::time_point at);
// The same at the clock's own now (at paused_at while paused).
std::uint64_t active_ms_locked(const RecordingClock &clock);
// Takes the lock.
std::uint64_t active_ms(RecordingClock &clock);

// Pause and resume; a second Pause changes nothing. The caller holds the lock.
bool pause_clock_locked(RecordingClock &clock);
void resume_clock_locked(RecordingClock &clock);

} // namespace tessaly::recording
