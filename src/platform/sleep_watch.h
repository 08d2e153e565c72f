// Notice of the computer waking from sleep. The callback runs on whatever thread the system's
// notice arrives on (the main loop for logind); it must return quickly.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <memory>

namespace tessaly::platform {

class SleepWatch {
public:
  virtual ~SleepWatch() = default;
  // Keeps the registration for as long as the returned handle lives.
  virtual Result<std::shared_ptr<void>> on_resume(std::function<void()> resumed) = 0;
};

} // namespace tessaly::platform
