// Scriptable dialogs for tests: records each question and answers from a queue (declining
// once the queue is empty); ask() can be held until the test lets it go. The open-file dialog
// records its requests and answers from its own queue (a cancel once it is empty).
#pragma once

#include "src/platform/dialog.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace tessaly::platform::fake {

class FakeDialogs final : public Dialogs {
public:
  Result<bool> ask(const Question &question, std::stop_token = {}) override {
    std::unique_lock lock(mutex_);
    asked_.push_back(question);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || closed_; });
    if (held_) return fail("dialog: closed unanswered");
    if (answers_.empty()) return false;
    Result<bool> next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

  Result<std::optional<std::vector<std::string>>> open_files(const OpenFiles &request,
                                                             std::stop_token = {}) override {
    std::lock_guard lock(mutex_);
    file_requests_.push_back(request);
    if (chosen_files_.empty()) return std::optional<std::vector<std::string>>{};
    auto next = std::move(chosen_files_.front());
    chosen_files_.pop_front();
    return next;
  }
  void choose_files(Result<std::optional<std::vector<std::string>>> next) {
    std::lock_guard lock(mutex_);
    chosen_files_.push_back(std::move(next));
  }
  std::vector<OpenFiles> file_requests() const {
    std::lock_guard lock(mutex_);
    return file_requests_;
  }

  void answer(Result<bool> next) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(next));
  }
  // While held, a question waits for release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // A held question ends with an error, as the real box closed by the application's end.
  void close_open() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void wait_for_questions(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_.size() >= n; });
  }
  std::vector<Question> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<bool>> answers_;
  std::vector<Question> asked_;
  std::deque<Result<std::optional<std::vector<std::string>>>> chosen_files_;
  std::vector<OpenFiles> file_requests_;
  bool held_ = false;
  bool closed_ = false;
};

} // namespace tessaly::platform::fake
