// A scriptable pointer watch for tests: `change()` tells the watcher as the system would, and
// `following()` answers whether motion is asked for. `maker()` hands out watches that all
// report to this one object.
#pragma once

#include "src/platform/pointer_watch.h"

#include <mutex>
#include <optional>

namespace tessaly::platform::fake {

class FakePointerWatches : public std::enable_shared_from_this<FakePointerWatches> {
public:
  PointerWatchMaker maker() {
    return [self = shared_from_this()](
               PointerChanged changed) -> Result<std::unique_ptr<PointerWatch>> {
      std::lock_guard lock(self->mutex_);
      self->changed_ = std::move(changed);
      return std::make_unique<Watch>(self);
    };
  }
  // Only while a watch lives; false when none does.
  bool change(PointerChange kind) {
    std::lock_guard lock(mutex_);
    if (!changed_) return false;
    changed_(kind);
    return true;
  }
  std::optional<bool> following() const {
    std::lock_guard lock(mutex_);
    return following_;
  }

private:
  struct Watch final : PointerWatch {
    explicit Watch(std::shared_ptr<FakePointerWatches> owner) : owner(std::move(owner)) {}
    ~Watch() override {
      std::lock_guard lock(owner->mutex_);
      owner->changed_ = nullptr;
      owner->following_.reset();
    }
    void follow_motion(bool on) override {
      std::lock_guard lock(owner->mutex_);
      owner->following_ = on;
    }
    std::shared_ptr<FakePointerWatches> owner;
  };

  mutable std::mutex mutex_;
  PointerChanged changed_;
  std::optional<bool> following_;
};

} // namespace tessaly::platform::fake
