// Clipboards for tests. `FakeClipboard` answers reads as it is told and counts them;
// `FakeDesktopClipboard` keeps content like the desktop's: writes replace it and move the
// change counter, a write can be told to fail, a read can be told to give no answer, and a
// test can copy something "from another program".
#pragma once

#include "src/platform/clipboard.h"

#include <atomic>
#include <deque>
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

class FakeDesktopClipboard final : public Clipboard {
public:
  Result<std::optional<std::string>> read_text() override {
    std::lock_guard lock(mutex_);
    return saved_text(content_);
  }
  std::optional<SavedClipboard> read_saved(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (silent_ || std::holds_alternative<ClipboardEmpty>(content_)) return std::nullopt;
    return content_;
  }
  Status write_marked_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (auto failure = next_failure()) return *failure;
    content_ = std::string(text);
    html_.reset();
    marked_ = true;
    ++count_;
    ++writes_;
    return {};
  }
  Status write_saved(const SavedClipboard &saved) override {
    std::lock_guard lock(mutex_);
    if (auto failure = next_failure()) return *failure;
    content_ = saved;
    html_.reset();
    marked_ = false;
    ++count_;
    ++writes_;
    return {};
  }
  Status write_rich(std::string_view html, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (auto failure = next_failure()) return *failure;
    content_ = std::string(text);
    html_ = std::string(html);
    marked_ = false;
    ++count_;
    ++writes_;
    return {};
  }
  std::uint32_t change_count() override {
    std::lock_guard lock(mutex_);
    return count_;
  }
  Status keep_after_exit() override {
    std::lock_guard lock(mutex_);
    ++kept_after_exit_;
    return {};
  }

  // What another program puts there (or what the user had before the test).
  void copy_from_elsewhere(SavedClipboard content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    html_.reset();
    marked_ = false;
    ++count_;
  }
  // The next `n` writes fail with `message`.
  void fail_writes(int n, std::string message = "clipboard busy") {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i)
      failures_.push_back(message);
  }
  void stay_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
  }
  SavedClipboard content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }
  // The HTML of the last rich write while it is still the content; none otherwise.
  std::optional<std::string> html() const {
    std::lock_guard lock(mutex_);
    return html_;
  }
  bool marked() const {
    std::lock_guard lock(mutex_);
    return marked_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int kept_after_exit() const {
    std::lock_guard lock(mutex_);
    return kept_after_exit_;
  }

private:
  std::optional<tl::unexpected<Error>> next_failure() {
    if (failures_.empty()) return std::nullopt;
    auto message = std::move(failures_.front());
    failures_.pop_front();
    return fail(std::move(message));
  }

  mutable std::mutex mutex_;
  SavedClipboard content_ = ClipboardEmpty{};
  std::optional<std::string> html_;
  bool marked_ = false;
  bool silent_ = false;
  std::uint32_t count_ = 1;
  int writes_ = 0;
  int reads_ = 0;
  int kept_after_exit_ = 0;
  std::deque<std::string> failures_;
};

} // namespace tessaly::platform::fake
