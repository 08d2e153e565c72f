// The entry of the desktop library (see desktop_library.h): the only symbol it exports.
#include "src/app/desktop_library.h"
#include "src/app/lib.h"

extern "C" __attribute__((visibility("default"))) void tessaly_desktop_main() {
  tessaly::run_app();
}
