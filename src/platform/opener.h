// Handing a file or a link to the system's handler ("open with the default application") and
// showing a file in the file manager. The target is always passed as one argument of a program,
// never through a shell, so no text of a path or link can become part of a command.
//
// Opening never waits for the handler to end: a handler may run for as long as what it opened
// (xdg-open without a desktop opener of its own runs the browser itself, in the foreground), and
// the callers are the event loop and the runtime's workers.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <string>

namespace tessaly::platform {

class SystemOpener {
public:
  // Told, on a thread of the opener's own, that a handler which had started ended in failure.
  using Failed = std::function<void(const Error &failure)>;

  virtual ~SystemOpener() = default;
  // Opens a file path or a URL and returns once the handler has started; fails when it cannot
  // start. A later failure of the handler is logged and, when given, told to `failed`.
  virtual Status open_target(const std::string &target, Failed failed) = 0;
  Status open_target(const std::string &target) { return open_target(target, {}); }
  // Shows the folder holding `path` in the file manager.
  virtual Status reveal_file(const std::string &path) = 0;
};

} // namespace tessaly::platform
