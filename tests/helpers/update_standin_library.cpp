// The stand-in's desktop library: it says which version it is and which arguments it got.
#include "src/app/build_settings.h"

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void
tessaly_desktop_main(int argc, const char *const *argv, const tessaly::app::BuildSettings *) {
  std::printf("stand-in %s", TESSALY_STANDIN_VERSION);
  for (int i = 1; i < argc; ++i)
    std::printf(" %s", argv[i]);
  std::printf("\n");
  std::fflush(stdout);
  std::_Exit(0);
}
