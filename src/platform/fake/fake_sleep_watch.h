// A scriptable wake notice for tests: `resume()` calls every registered callback, and a
// registration can be made to fail.
#pragma once

#include "src/platform/sleep_watch.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessaly::platform::fake {

class FakeSleepWatch final : public SleepWatch {
public:
  Result<std::shared_ptr<void>> on_resume(std::function<void()> resumed) override {
    std::lock_guard lock(mutex_);
    if (!refusal_.empty()) return fail(refusal_);
    callbacks_.push_back(std::move(resumed));
    return std::shared_ptr<void>(std::make_shared<int>(0));
  }
  void refuse(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  void resume() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      callbacks = callbacks_;
    }
    for (const auto &callback : callbacks)
      callback();
  }

private:
  std::mutex mutex_;
  std::string refusal_;
  std::vector<std::function<void()>> callbacks_;
};

} // namespace tessaly::platform::fake
