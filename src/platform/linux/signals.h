// Process-wide signal dispositions.
#pragma once

namespace tessaly::platform::linux_backend {

// From then on a write to a pipe or socket whose reader has gone fails with EPIPE, which the
// writer can report, instead of ending the process by SIGPIPE.
void ignore_broken_pipe();

} // namespace tessaly::platform::linux_backend
