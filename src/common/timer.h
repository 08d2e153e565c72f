// Cancellable timers: a callback run once after a delay, or repeatedly at an interval, on the
// timer's own thread, until cancel() or destruction (which cancels and joins). A callback that
// throws is a panic of the timer and ends it.
#pragma once

#include "src/common/unique_function.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly {

class Timer {
public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(Timer &&) noexcept = default;
  Timer &operator=(Timer &&other) noexcept;
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

  static Timer once(std::string name, std::chrono::milliseconds delay,
                    UniqueFunction<void()> callback);
  static Timer every(std::string name, std::chrono::milliseconds interval,
                     UniqueFunction<void()> callback);

  // Stops the timer; a callback already running finishes first. Idempotent.
  void cancel();
  bool active() const { return state_ != nullptr; }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
  };
  static Timer start(std::string name, std::chrono::milliseconds period, bool repeat,
                     UniqueFunction<void()> callback);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

} // namespace tessaly
