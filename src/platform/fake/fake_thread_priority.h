// Thread priorities for tests: counts lowerings and restores, and can refuse to lower.
#pragma once

#include "src/platform/thread_priority.h"

#include <atomic>

namespace tessaly::platform::fake {

class FakeThreadPriorities final : public ThreadPriorities {
public:
  std::atomic<int> lowered{0};
  std::atomic<int> restored{0};
  std::atomic<bool> refuse{false};

  std::shared_ptr<ThreadPriority> lower_current_thread() override {
    if (refuse) return nullptr;
    ++lowered;
    return std::make_shared<Saved>(restored);
  }

private:
  class Saved final : public ThreadPriority {
  public:
    explicit Saved(std::atomic<int> &restored) : restored_(restored) {}
    void restore() override { ++restored_; }

  private:
    std::atomic<int> &restored_;
  };
};

} // namespace tessaly::platform::fake
