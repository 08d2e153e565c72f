// The desktop application's start-up: TLS, the launch instant, the claim on the one running
// instance, the logger, then the shell and its event loop. Never returns: the process ends
// from inside.
#pragma once

#include "src/app/build_settings.h"

#include <span>

namespace tessaly::app {

// `arguments` is the command line, the program's name first.
[[noreturn]] void run_app(std::span<const char *const> arguments, const BuildSettings &build);

} // namespace tessaly::app
