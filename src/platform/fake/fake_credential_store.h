// A scriptable credential store for tests: entries in memory, and each operation can be made to
// fail with a given text.
#pragma once

#include "src/platform/credential_store.h"

#include <map>
#include <mutex>
#include <utility>

namespace tessaly::platform::fake {

// Keeps secrets in a map keyed by service and user together, and lets a test script failures for
// reading, writing and removing separately. entry() and put() reach the same map but bypass the
// scripted failures and the write count, so a test can seed or inspect entries while the interface
// itself is failing. One mutex guards all of it.
class FakeCredentialStore final : public CredentialStore {
public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (!get_error_.empty()) return fail(get_error_);
    const auto found = entries_.find(key(service, user));
    // A missing entry is a success without a value, which keeps it distinct from a failed lookup.
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Status set(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so writes() reports attempts: one refused and one accepted
    // set() give 2.
    ++writes_;
    if (!set_error_.empty()) return fail(set_error_);
    entries_[key(service, user)] = std::string(secret);
    return {};
  }
  Status remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (!remove_error_.empty()) return fail(remove_error_);
    // Erasing an absent key does nothing, so removing an unknown entry succeeds too.
    entries_.erase(key(service, user));
    return {};
  }

  // The failure lasts until an empty text is given, since an empty string means that the operation
  // works.
  void fail_get(std::string text) {
    std::lock_guard lock(mutex_);
    get_error_ = std::move(text);
  }
  void fail_set(std::string text) {
    std::lock_guard lock(mutex_);
    set_error_ = std::move(text);
  }
  void fail_remove(std::string text) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(text);
  }
  std::optional<std::string> entry(std::string_view service, std::string_view user) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key(service, user));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void put(std::string_view service, std::string_view user, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[key(service, user)] = std::move(secret);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
  }
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::string get_error_, set_error_, remove_error_;
  int writes_ = 0;
};

} // namespace tessaly::platform::fake
