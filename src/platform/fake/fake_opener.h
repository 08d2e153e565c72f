// A scriptable system opener for tests: records every target and answers as told; a handler
// that started can be made to fail afterwards (`fail_started`).
#pragma once

#include "src/platform/opener.h"

#include <mutex>
#include <vector>

namespace tessaly::platform::fake {

class FakeOpener final : public SystemOpener {
public:
  using SystemOpener::open_target;
  Status open_target(const std::string &target, Failed failed) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    if (next_) failed_ = std::move(failed);
    return next_;
  }
  // The last handler that started ends in failure, as a desktop without one would report it.
  void fail_started(const Error &failure) {
    Failed failed;
    {
      std::lock_guard lock(mutex_);
      failed = std::move(failed_);
    }
    if (failed) failed(failure);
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
  Failed failed_;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
};

} // namespace tessaly::platform::fake
