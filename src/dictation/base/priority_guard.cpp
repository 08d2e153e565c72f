// The saved priority is restored once more at the end of the guard, whatever happened to it in
// between, so the thread never stays lowered.
#include "src/dictation/base/priority_guard.h"

namespace tessaly::dictation {

PressSignals::PressSignals(std::shared_ptr<platform::ThreadPriorities> priorities)
    : priorities_(std::move(priorities)) {}

void PressSignals::note_press() {
  mark_press_pending();
  restore_thread_priority();
}

void PressSignals::restore_thread_priority() {
  std::lock_guard lock(lock_);
  if (saved_) saved_->restore();
}

void PressSignals::run_lowered(const std::function<void()> &work) {
  std::shared_ptr<platform::ThreadPriority> saved =
      priorities_ ? priorities_->lower_current_thread() : nullptr;
  {
    std::lock_guard lock(lock_);
    saved_ = saved;
  }
  if (press_pending_.load()) restore_thread_priority();
  try {
    work();
  } catch (...) {
    std::lock_guard lock(lock_);
    saved_.reset();
    if (saved) saved->restore();
    throw;
  }
  std::lock_guard lock(lock_);
  saved_.reset();
  if (saved) saved->restore();
}

} // namespace tessaly::dictation
