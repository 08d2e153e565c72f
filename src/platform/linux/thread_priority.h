// Thread priorities on Linux: SCHED_BATCH for lowered work, SCHED_OTHER to give it back.
#pragma once

#include "src/platform/thread_priority.h"

#include <memory>

namespace tessaly::platform::linux_backend {

std::shared_ptr<ThreadPriorities> make_thread_priorities();

} // namespace tessaly::platform::linux_backend
