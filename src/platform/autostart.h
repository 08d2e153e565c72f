// Starting the application when the user logs in (the shell's launch-at-login plugin).
#pragma once

#include "src/common/result.h"

namespace tessaly::platform {

class Autostart {
public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0; // nothing to do when it is not enabled
};

} // namespace tessaly::platform
