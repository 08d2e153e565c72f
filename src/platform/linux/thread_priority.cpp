// A lowered thread is addressed by its pthread handle, which stays valid while the thread runs;
// the owner of the handle (the guard that lowered it) restores before the thread can end.
#include "src/platform/linux/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace tessaly::platform::linux_backend {
namespace {

class SavedPriority final : public ThreadPriority {
public:
  SavedPriority(pthread_t thread, int policy, sched_param param)
      : thread_(thread), policy_(policy), param_(param) {}
  void restore() override { (void)pthread_setschedparam(thread_, policy_, &param_); }

private:
  pthread_t thread_;
  int policy_;
  sched_param param_;
};

class LinuxPriorities final : public ThreadPriorities {
public:
  std::shared_ptr<ThreadPriority> lower_current_thread() override {
    const pthread_t self = pthread_self();
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(self, &policy, &param) != 0) return nullptr;
    sched_param batch{};
    batch.sched_priority = 0;
    if (pthread_setschedparam(self, SCHED_BATCH, &batch) != 0) return nullptr;
    return std::make_shared<SavedPriority>(self, policy, param);
  }
};

} // namespace

std::shared_ptr<ThreadPriorities> make_thread_priorities() {
  return std::make_shared<LinuxPriorities>();
}

} // namespace tessaly::platform::linux_backend
