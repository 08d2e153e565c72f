// Active time of a recording on the monotonic clock.
#include "src/recording/controller/recording_clock.h"

namespace tessaly::recording {

std::uint64_t active_ms_at(const RecordingClock &clock, MonoClock::time_point at) {
  // While paused, the end is pinned to paused_at whatever `at` says, because the running pause is
  // not in paused_total yet. With 2 s of earlier pauses and a pause 10 s after the start, every
  // later `at` gives 8000.
  const auto end = clock.paused_at ? *clock.paused_at : at;
  if (end < clock.started) return 0;
  const auto run = end - clock.started;
  // The result is unsigned, so a negative remainder would turn into a huge time.
  if (run < clock.paused_total) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(run - clock.paused_total).count());
}

std::uint64_t active_ms_locked(const RecordingClock &clock) {
  return active_ms_at(clock, clock.paused_at ? *clock.paused_at : clock.now());
}

std::uint64_t active_ms(RecordingClock &clock) {
  std::lock_guard lock(clock.lock);
  return active_ms_locked(clock);
}

bool pause_clock_locked(RecordingClock &clock) {
  if (clock.paused_at) return false;
  clock.paused_at = clock.now();
  return true;
}

void resume_clock_locked(RecordingClock &clock) {
  if (!clock.paused_at) return;
  // The pause must join the total before paused_at is cleared.
  clock.paused_total += clock.now() - *clock.paused_at;
  clock.paused_at.reset();
}

} // namespace tessaly::recording
