/*
 * Runs a callback on a thread of its own, once or at each interval. The Timer and its thread share
 * a State: cancel sets the flag and wakes the thread, which otherwise sleeps until the next due
 * time. Sharing it lets a thread detached from within its own callback go on using the mutex after
 * the Timer has let go.
 */
#include "src/common/timer.h"

#include "src/common/panic.h"

namespace tessaly {

Timer &Timer::operator=(Timer &&other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable terminates the process, so the old timer
    // is ended first.
    cancel();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Timer Timer::once(std::string name, std::chrono::milliseconds delay,
                  UniqueFunction<void()> callback) {
  return start(std::move(name), delay, false, std::move(callback));
}

Timer Timer::every(std::string name, std::chrono::milliseconds interval,
                   UniqueFunction<void()> callback) {
  return start(std::move(name), interval, true, std::move(callback));
}

Timer Timer::start(std::string name, std::chrono::milliseconds period, bool repeat,
                   UniqueFunction<void()> callback) {
  Timer timer;
  timer.state_ = std::make_shared<State>();
  timer.thread_ = std::thread([state = timer.state_, name = std::move(name), period, repeat,
                               callback = std::move(callback)]() mutable {
    auto due = std::chrono::steady_clock::now() + period;
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        // True means cancelled, false that the time has come. The lock is dropped before the
        // callback runs, so cancel can set the flag meanwhile.
        if (state->wake.wait_until(lock, due, [&] { return state->cancelled; })) return;
      }
      try {
        callback();
      } catch (...) {
        report_panic(name);
        return;
      }
      if (!repeat) return;
      // Counted from the last due time and not from now, so the schedule does not drift. With a
      // period of 100 ms, a run from 100 to 350 is followed at once by those due at 200 and 300,
      // then by the one at 400.
      due += period;
    }
  });
  return timer;
}

void Timer::cancel() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->wake.notify_all();
  // A one-shot that has already fired is still joinable and is joined here too.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach(); // cancelled from its own callback: the thread ends right after
    } else {
      thread_.join();
    }
  }
  state_.reset();
}

} // namespace tessaly
