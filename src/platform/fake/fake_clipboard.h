// A clipboard for tests that answers what it is told and counts its reads.
#pragma once

#include "src/platform/clipboard.h"

#include <atomic>
#include <mutex>

namespace tessaly::platform::fake {

class FakeClipboard final : public ClipboardReader {
public:
  Result<std::optional<std::string>> read_text() override {
    ++reads;
    std::lock_guard lock(mutex_);
    return next_;
  }
  void hold(Result<std::optional<std::string>> content) {
    std::lock_guard lock(mutex_);
    next_ = std::move(content);
  }
  std::atomic<int> reads{0};

private:
  std::mutex mutex_;
  Result<std::optional<std::string>> next_ = std::optional<std::string>();
};

} // namespace tessaly::platform::fake
