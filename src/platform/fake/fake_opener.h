// A scriptable system opener for tests: records every target and answers as told.
#pragma once

#include "src/platform/opener.h"

#include <mutex>
#include <vector>

namespace tessaly::platform::fake {

class FakeOpener final : public SystemOpener {
public:
  using SystemOpener::open_target;
  Status open_target(const std::string &target, Failed) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return next_;
  }
  Status reveal_file(const std::string &path) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
    return next_;
  }

  void answer(Status status) {
    std::lock_guard lock(mutex_);
    next_ = std::move(status);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
  }

private:
  mutable std::mutex mutex_;
  Status next_;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
};

} // namespace tessaly::platform::fake
