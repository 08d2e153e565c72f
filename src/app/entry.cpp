#include "src/app/entry.h"

#include "src/app/desktop_library.h"
#include "src/app/log.h"
#include "src/mcp/server.h"

#include <cstdlib>

namespace tessaly {

ProcessMode choose_mode(std::span<const char *const> arguments) {
  if (arguments.size() < 2 || arguments[1] == nullptr) return ProcessMode::Desktop;
  return std::string_view(arguments[1]) == "--mcp" ? ProcessMode::ToolServer : ProcessMode::Desktop;
}

void app_main(int argc, char **argv, const BuildSettings &build) {
  const std::span<const char *const> arguments(argv, static_cast<std::size_t>(argc));
  if (choose_mode(arguments) == ProcessMode::ToolServer) {
    // Standard output carries the protocol alone; the stores' warnings go to standard error,
    // and no log file is opened in this mode.
    set_log_sink(open_log({}).sink);
    std::exit(run_mcp_server());
  }
  run_desktop_library(arguments, build);
}

} // namespace tessaly
