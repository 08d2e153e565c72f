// A global-shortcut registrar for tests: keeps the handlers by accelerator, refuses what it is
// told to refuse (as a combination another program holds), and presses keys on request.
#pragma once

#include "src/platform/global_shortcuts.h"

#include <string>
#include <utility>
#include <vector>

#include <map>
#include <mutex>
#include <set>

namespace tessaly::platform::fake {

class FakeRegistrar final : public ShortcutRegistrar {
public:
  Status register_shortcut(std::string_view accelerator, KeyHandler handler) override {
    std::lock_guard lock(mutex_);
    const std::string key(accelerator);
    if (taken_.contains(key)) return fail("HotKey already registered: {}", key);
    if (handlers_.contains(key)) return fail("HotKey already registered: {}", key);
    handlers_[key] = std::move(handler);
    log_.push_back("+" + key);
    return {};
  }
  void unregister_shortcut(std::string_view accelerator) override {
    std::lock_guard lock(mutex_);
    handlers_.erase(std::string(accelerator));
    log_.push_back("-" + std::string(accelerator));
  }

  void take(std::string accelerator) {
    std::lock_guard lock(mutex_);
    taken_.insert(std::move(accelerator));
  }
  // Key down or up of a registered combination; false when nothing is registered for it.
  bool press(const std::string &accelerator, bool pressed) {
    KeyHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(accelerator);
      if (it == handlers_.end()) return false;
      handler = it->second;
    }
    handler(pressed);
    return true;
  }
  std::vector<std::string> registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[key, _] : handlers_)
      out.push_back(key);
    return out;
  }
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, KeyHandler> handlers_;
  std::set<std::string> taken_;
  std::vector<std::string> log_;
};

} // namespace tessaly::platform::fake
