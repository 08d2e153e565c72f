// The entry of the desktop library (see desktop_library.h): the only symbol it exports.
#include "src/app/desktop_library.h"
#include "src/app/lib.h"

extern "C" __attribute__((visibility("default"))) void
tessaly_desktop_main(int argc, const char *const *argv, const tessaly::app::BuildSettings *build) {
  tessaly::app::run_app(std::span<const char *const>(argv, static_cast<std::size_t>(argc)), *build);
}
