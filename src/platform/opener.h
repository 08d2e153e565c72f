// Handing a file or a link to the system's handler ("open with the default application") and
// showing a file in the file manager. The target is always passed as one argument of a program,
// never through a shell, so no text of a path or link can become part of a command.
#pragma once

#include "src/common/result.h"

#include <string>

namespace tessaly::platform {

class SystemOpener {
public:
  virtual ~SystemOpener() = default;
  // Opens a file path or a URL; fails when the opener cannot start or reports failure.
  virtual Status open_target(const std::string &target) = 0;
  // Shows the folder holding `path` in the file manager.
  virtual Status reveal_file(const std::string &path) = 0;
};

} // namespace tessaly::platform
