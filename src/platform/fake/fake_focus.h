// The foreground window and the focused element for tests, set field by field.
#pragma once

#include "src/platform/focus.h"

#include <mutex>
#include <vector>

namespace tessaly::platform::fake {

// Two separate fakes, one for the foreground window and one for the focused element, answer from
// fields that a test sets. Activating a window changes what the foreground fake reports next,
// while the focus fake changes only through its setters. Neither informs the other, so a test that
// switches windows must also set the matching element and text.
class FakeForeground final : public Foreground {
public:
  std::optional<WindowId> window() override {
    std::lock_guard lock(mutex_);
    return window_;
  }
  std::optional<std::string> exe_name() override {
    std::lock_guard lock(mutex_);
    return exe_;
  }
  // Records each request; a window set as gone stays behind.
  bool activate(WindowId window) override {
    std::lock_guard lock(mutex_);
    activated_.push_back(window);
    // The request is already recorded by now, so activated() includes failed attempts, while
    // window() keeps its earlier answer.
    if (gone_ && *gone_ == window) return false;
    // Only the window changes; exe_name() still gives the name from the last set().
    window_ = window;
    return true;
  }
  std::vector<WindowId> activated() {
    std::lock_guard lock(mutex_);
    return activated_;
  }
  void set_gone(std::optional<WindowId> window) {
    std::lock_guard lock(mutex_);
    gone_ = window;
  }
  void set(std::optional<WindowId> window, std::optional<std::string> exe) {
    std::lock_guard lock(mutex_);
    window_ = window;
    exe_ = std::move(exe);
  }

private:
  std::mutex mutex_;
  std::optional<WindowId> window_;
  std::optional<std::string> exe_;
  std::vector<WindowId> activated_;
  std::optional<WindowId> gone_;
};

class FakeFocus final : public Focus {
public:
  bool has_element() override {
    std::lock_guard lock(mutex_);
    return element_;
  }
  PasswordState password_state() override {
    std::lock_guard lock(mutex_);
    // Without an element the stored password state is hidden, not lost: it counts again once an
    // element is present.
    return element_ ? password_ : PasswordState::Unknown;
  }
  std::optional<FocusedText> read_text() override {
    std::lock_guard lock(mutex_);
    // Text is given only for a state of No, so Unknown withholds it just as a password field does.
    if (!element_ || password_ != PasswordState::No) return std::nullopt;
    return text_;
  }
  // Answers whether the given text stands directly before the caret; it leaves selection()
  // unchanged.
  bool select_before_caret(std::string_view text) override {
    std::lock_guard lock(mutex_);
    // The caret must be at least as large as the length of the text, or the subtraction below
    // would go under zero.
    if (refuse_selecting_ || !text_ || !text_->caret_known || text_->caret < text.size())
      return false;
    // With "hello world" and the caret at 11, "world" is compared from 11 - 5 = 6 and matches;
    // with the caret at 5 it is compared with "hello" and doesn't.
    return text_->text.compare(text_->caret - text.size(), text.size(), text) == 0;
  }
  Selection selection() override {
    std::lock_guard lock(mutex_);
    return selection_;
  }

  // Leaving out the second argument resets the password state to No.
  void set_element(bool present, PasswordState password = PasswordState::No) {
    std::lock_guard lock(mutex_);
    element_ = present;
    password_ = password;
  }
  void set_text(std::optional<FocusedText> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  void set_selection(Selection selection) {
    std::lock_guard lock(mutex_);
    selection_ = std::move(selection);
  }
  // A field whose text can be read but not selected from outside.
  void refuse_selecting(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_selecting_ = refuse;
  }

private:
  std::mutex mutex_;
  bool element_ = true;
  PasswordState password_ = PasswordState::No;
  std::optional<FocusedText> text_;
  Selection selection_;
  bool refuse_selecting_ = false;
};

} // namespace tessaly::platform::fake
