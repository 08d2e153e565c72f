// Process-wide signal dispositions (POSIX, the same on every Unix).
#pragma once

namespace tessaly::platform {

// From then on a write to a pipe or socket whose reader has gone fails with EPIPE, which the
// writer can report, instead of ending the process by SIGPIPE.
void ignore_broken_pipe();

} // namespace tessaly::platform
