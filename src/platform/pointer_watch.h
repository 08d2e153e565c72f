// Notice that the pointer moved or that the monitors or their work areas changed, so a window
// that follows the pointer sleeps until there is something to follow instead of asking where
// the pointer is on a timer.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <memory>

namespace tessaly::platform {

enum class PointerChange {
  Moved,    // the pointer moved (only while motion is followed)
  Monitors, // a monitor came, went or changed, or a work area changed
};

// Runs on the watch's own thread and must return quickly. While the pointer keeps moving it is
// called about every 50 ms, not for every motion.
using PointerChanged = std::function<void(PointerChange)>;

class PointerWatch {
public:
  virtual ~PointerWatch() = default;
  // Motion is followed only while asked (off at first); monitor changes are always told. Once
  // following starts, a first `Moved` is told for the motion that came before it.
  virtual void follow_motion(bool on) = 0;
};

using PointerWatchMaker = std::function<Result<std::unique_ptr<PointerWatch>>(PointerChanged)>;

} // namespace tessaly::platform
