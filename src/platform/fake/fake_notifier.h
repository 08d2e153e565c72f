// A scriptable notifier for tests: records every notification and answers as told.
#pragma once

#include "src/platform/notifier.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tessaly::platform::fake {

// Records the notifications it accepts and answers show() with a status the test can replace. The
// permission is a separate answer: setting it doesn't make show() fail.
class FakeNotifier final : public Notifier {
public:
  struct Shown {
    std::string title;
    std::string body;
    // Lets a test compare shown() with a whole expected list.
    bool operator==(const Shown &) const = default;
  };

  Status show(const std::string &title, const std::string &body) override {
    std::lock_guard lock(mutex_);
    // A failing status returns before the record is made, so shown() holds accepted notifications
    // only.
    if (!next_show_) return next_show_;
    shown_.push_back({title, body});
    return {};
  }
  NotificationPermission permission() override {
    std::lock_guard lock(mutex_);
    return permission_;
  }

  // The status isn't used up by a call; it applies to each show() until another replaces it.
  void answer_show(Status status) {
    std::lock_guard lock(mutex_);
    next_show_ = std::move(status);
  }
  void set_permission(NotificationPermission permission) {
    std::lock_guard lock(mutex_);
    permission_ = permission;
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  mutable std::mutex mutex_;
  Status next_show_;
  NotificationPermission permission_ = NotificationPermission::Allowed;
  std::vector<Shown> shown_;
};

} // namespace tessaly::platform::fake
