// The press-pending flag and the priority guard. Background work of the controller (the
// engine preload, the warm-up after sleep) runs with the thread's priority lowered; a press
// sets the flag and gives the priority back at once, from the sender's thread, so it is never
// served at the lowered priority.
#pragma once

#include "src/platform/thread_priority.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tessaly::dictation {

class PressSignals {
public:
  explicit PressSignals(std::shared_ptr<platform::ThreadPriorities> priorities);

  // The senders of a press call this before they send it: the flag, then the priority.
  void note_press();
  void mark_press_pending() { press_pending_.store(true); }
  bool take_press_pending() { return press_pending_.exchange(false); }
  bool press_pending() const { return press_pending_.load(); }

  // Runs `work` on the calling thread with its priority lowered, unless a press is waiting.
  void run_lowered(const std::function<void()> &work);
  // Puts the guarded thread back to its saved priority; any thread.
  void restore_thread_priority();

private:
  std::shared_ptr<platform::ThreadPriorities> priorities_;
  std::atomic<bool> press_pending_{false};
  std::mutex lock_;
  std::shared_ptr<platform::ThreadPriority> saved_;
};

} // namespace tessaly::dictation
