/*
 * Sets SIGPIPE to ignored for the whole process; programs it executes later inherit that setting.
 */
#include "src/platform/linux/signals.h"

#include <csignal>

namespace tessaly::platform::linux_backend {

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace tessaly::platform::linux_backend
