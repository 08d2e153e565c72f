// A one-permit notification: notify() leaves one permit when nobody waits (further notify()
// calls do not add more), and wait() takes the permit or blocks until there is one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaly {

class Notification {
public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      permit_ = true;
    }
    ready_.notify_one();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return permit_; });
    permit_ = false;
  }

  // True when a permit was taken before the time-out.
  template <class Rep, class Period> bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return permit_; })) return false;
    permit_ = false;
    return true;
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool permit_ = false;
};

} // namespace tessaly
