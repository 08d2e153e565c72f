// A stand-in for the installed program in the update tests: an executable that starts its
// desktop library exactly as the real one does (from its own folder, by its version's name).
#include "src/app/desktop_library.h"

#include <cstddef>

int main(int argc, char **argv) {
  tessaly::app::run_desktop_library(
      std::span<const char *const>(argv, static_cast<std::size_t>(argc)), {},
      TESSALY_STANDIN_VERSION);
}
