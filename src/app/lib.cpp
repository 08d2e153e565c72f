#include "src/app/lib.h"

#include "src/app/log.h"
#include "src/common/app_identity.h"
#include "src/common/launch_instant.h"

#include <cstdlib>

namespace tessaly {
namespace {
constexpr Logger logger{"brevant_desktop"};
}

void run_app() {
  launch_instant();
  const LogSetup log = install_desktop_logger();
  logger.info("startup: {} {} starting", kProductName, kProductVersion);
  // The desktop shell is not built yet: the start-up ends here.
  logger.info("startup: no desktop shell in this build; exiting");
  set_log_sink(nullptr);
  std::exit(0);
}

} // namespace tessaly
