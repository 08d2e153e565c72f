#include "src/app/entry.h"

#include "src/app/desktop_library.h"
#include "src/app/dictate_command.h"
#include "src/app/log.h"
#include "src/mcp/server.h"

#include <cstdlib>

namespace tessaly {

ProcessMode choose_mode(std::span<const char *const> arguments) {
  if (arguments.size() < 2 || arguments[1] == nullptr) return ProcessMode::Desktop;
  const std::string_view first = arguments[1];
  if (first == "--mcp") return ProcessMode::ToolServer;
  if (app::dictate_command(first)) return ProcessMode::DictateCommand;
  return ProcessMode::Desktop;
}

void app_main(int argc, char **argv, const BuildSettings &build) {
  const std::span<const char *const> arguments(argv, static_cast<std::size_t>(argc));
  const ProcessMode mode = choose_mode(arguments);
  if (mode == ProcessMode::DictateCommand) app::run_dictate_command(arguments);
  if (mode == ProcessMode::ToolServer) {
    // Standard output carries the protocol alone; the stores' warnings go to standard error,
    // and no log file is opened in this mode.
    set_log_sink(open_log({}).sink);
    std::exit(run_mcp_server());
  }
  run_desktop_library(arguments, build);
}

} // namespace tessaly
