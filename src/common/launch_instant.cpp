/*
 * Fixes one steady-clock instant on the first call and measures from it, so setting the system's
 * wall clock does not move the result.
 */
#include "src/common/launch_instant.h"

#include "src/common/once_cell.h"

namespace tessaly {
namespace {
OnceCell<std::chrono::steady_clock::time_point> launch_cell;
}

std::chrono::steady_clock::time_point launch_instant() {
  return launch_cell.get_or_init([] { return std::chrono::steady_clock::now(); });
}

std::int64_t ms_since_launch() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now() - launch_instant()).count();
}

} // namespace tessaly
