// A list that one thread appends to and another waits on: for a test that must hold a step
// back until something happened elsewhere (a server's next piece until the page was told).
// Waits are bounded, so a test that goes wrong fails rather than hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tessaly::testing {

template <class T> class WaitedList {
public:
  // Appends and answers how many there are now.
  std::size_t add(T value) {
    std::lock_guard hold(mutex_);
    items_.push_back(std::move(value));
    changed_.notify_all();
    return items_.size();
  }
  // True once there are at least `count`; false after 20 s without.
  bool wait_for(std::size_t count) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20),
                             [&] { return items_.size() >= count; });
  }
  std::vector<T> all() const {
    std::lock_guard hold(mutex_);
    return items_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

} // namespace tessaly::testing
