// The process entry: "--mcp" as the first argument after the program name (exactly those five
// characters) runs the tool server; "--dictate" (or "--dictate=...") hands the dictate key to
// the running application (dictate_command.h); "--keep-clipboard DISPLAY" is the keeper of the
// user's clipboard that the application starts as it ends (x11_clipboard_keeper.h), which runs
// without the desktop library; anything else starts the desktop application.
#pragma once

#include "src/app/build_settings.h"

#include <span>
#include <string_view>

namespace tessaly::app {

enum class ProcessMode { Desktop, ToolServer, DictateCommand, ClipboardKeeper };

ProcessMode choose_mode(std::span<const char *const> arguments);

[[noreturn]] void app_main(int argc, char **argv, const BuildSettings &build);

} // namespace tessaly::app
