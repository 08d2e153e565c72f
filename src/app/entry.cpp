/*
 * Chooses what this process is from its first arguments and runs that part. The dictate, clipboard
 * and tool server branches each end the process themselves, so only a desktop start gets as far as
 * loading the desktop library.
 */
#include "src/app/entry.h"

#include "src/app/desktop_library.h"
#include "src/app/dictate_command.h"
#include "src/app/log_file.h"
#include "src/mcp/server.h"
#include "src/platform/linux/x11_clipboard_keeper.h"

#include <unistd.h>

#include <cstdlib>

namespace tessaly::app {

ProcessMode choose_mode(std::span<const char *const> arguments) {
  if (arguments.size() < 2 || arguments[1] == nullptr) return ProcessMode::Desktop;
  const std::string_view first = arguments[1];
  if (first == "--mcp") return ProcessMode::ToolServer;
  // The keeper needs its one further argument; with none, or with more, the start falls through to
  // the desktop.
  if (first == platform::linux_backend::kKeepClipboardArgument && arguments.size() == 3 &&
      arguments[2] != nullptr)
    return ProcessMode::ClipboardKeeper;
  // Tests only the outer optional, so a malformed "--dictate=hold" is also this mode: it ends with
  // a message and status 2 instead of opening the desktop.
  if (app::dictate_command(first)) return ProcessMode::DictateCommand;
  return ProcessMode::Desktop;
}

void app_main(int argc, char **argv, const BuildSettings &build) {
  const std::span<const char *const> arguments(argv, static_cast<std::size_t>(argc));
  const ProcessMode mode = choose_mode(arguments);
  if (mode == ProcessMode::DictateCommand) app::run_dictate_command(arguments);
  if (mode == ProcessMode::ClipboardKeeper)
    std::exit(platform::linux_backend::run_clipboard_keeper(STDIN_FILENO, arguments[2]));
  if (mode == ProcessMode::ToolServer) {
    // Standard output carries the protocol alone; the stores' warnings go to standard error,
    // and no log file is opened in this mode.
    set_log_sink(open_log({}).sink);
    std::exit(mcp::run_mcp_server());
  }
  run_desktop_library(arguments, build);
}

} // namespace tessaly::app
