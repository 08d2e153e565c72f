// A scriptable launch-at-login for tests: a flag, and a failure to give when told.
#pragma once

#include "src/platform/autostart.h"

#include <mutex>
#include <optional>
#include <string>

namespace tessaly::platform::fake {

// Launch-at-login is one flag here, and enable() and disable() both set it through change(), so a
// scripted failure covers both directions.
class FakeAutostart final : public Autostart {
public:
  Result<bool> is_enabled() override {
    std::lock_guard lock(mutex_);
    if (query_failure_) return fail("{}", *query_failure_);
    return enabled_;
  }
  Status enable() override { return change(true); }
  Status disable() override { return change(false); }

  // Nothing clears the text again: from this call on, each change fails, even when the text is
  // empty.
  void fail_changes(std::string text) {
    std::lock_guard lock(mutex_);
    change_failure_ = std::move(text);
  }

private:
  Status change(bool on) {
    std::lock_guard lock(mutex_);
    // Checked before the flag is written, so a refused change leaves is_enabled() answering as
    // before.
    if (change_failure_) return fail("{}", *change_failure_);
    enabled_ = on;
    return {};
  }
  std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> change_failure_, query_failure_;
};

} // namespace tessaly::platform::fake
