#include "src/mcp/server.h"

#include <cstdio>

namespace tessaly {

int run_mcp_server() {
  // No tools yet: read the input to its end and finish cleanly.
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}

} // namespace tessaly
