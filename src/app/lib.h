// The desktop application's start-up: TLS, the launch instant, the logger, then the shell and
// its event loop. Never returns: the process ends from inside.
#pragma once

namespace tessaly {

[[noreturn]] void run_app();

} // namespace tessaly
