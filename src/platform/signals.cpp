/*
 * Sets SIGPIPE to be ignored for the whole process through one sigaction call.
 */
#include "src/platform/signals.h"

#include <csignal>

namespace tessaly::platform {

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace tessaly::platform
