// Lowering a thread's scheduling priority for background work and giving it back, also from
// another thread. On Linux the work runs under SCHED_BATCH and goes back to SCHED_OTHER with
// the nice value it had; neither needs a privilege.
#pragma once

#include <memory>

namespace tessaly::platform {

// A thread's priority as it was before it was lowered; restoring puts exactly that back.
class ThreadPriority {
public:
  virtual ~ThreadPriority() = default;
  virtual void restore() = 0; // callable from any thread, any number of times
};

class ThreadPriorities {
public:
  virtual ~ThreadPriorities() = default;
  // Lowers the calling thread; none when its priority could not be read or changed.
  virtual std::shared_ptr<ThreadPriority> lower_current_thread() = 0;
};

} // namespace tessaly::platform
