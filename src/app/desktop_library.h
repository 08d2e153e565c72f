// The desktop half of the program lives in a shared library beside the executable, so that the
// tool server, which other AI applications start for every session and wait on, maps none of
// GTK, WebKit or ONNX Runtime. The executable loads the library only to start the desktop
// application; the library exports this one entry and nothing else.
#pragma once

#include "src/app/build_settings.h"
#include "src/common/app_identity.h"

#include <span>
#include <string_view>

namespace tessaly::app {

inline constexpr const char *kDesktopEntryName = "tessaly_desktop_main";

// Loads the library of `version` (desktop_library_file) from the executable's own folder and
// runs the desktop application in it. Started with kDesktopLibraryQuestion alone, it only writes
// the library's file name on standard output and ends with status 0: an update asks a new
// executable so before it takes the place of the old one.
// When it cannot be loaded, says why on standard error and ends the process with status 101,
// like every other start-up failure. `arguments` is the command line, the program's name first.
[[noreturn]] void run_desktop_library(std::span<const char *const> arguments,
                                      const BuildSettings &build,
                                      std::string_view version = kProductVersion);

} // namespace tessaly::app

// Defined in the library: the desktop start-up with the command line. Never returns.
extern "C" [[noreturn]] void tessaly_desktop_main(int argc, const char *const *argv,
                                                  const tessaly::app::BuildSettings *build);
