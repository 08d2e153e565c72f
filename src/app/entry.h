// The process entry: "--mcp" as the first argument after the program name (exactly those five
// characters) runs the tool server; "--dictate" (or "--dictate=...") hands the dictate key to
// the running application (dictate_command.h); anything else goes to the desktop library, which
// starts the desktop application (or, with "--keep-clipboard", the keeper of the user's
// clipboard that the application starts as it ends).
#pragma once

#include "src/app/build_settings.h"

#include <span>
#include <string_view>

namespace tessaly {

enum class ProcessMode { Desktop, ToolServer, DictateCommand };

ProcessMode choose_mode(std::span<const char *const> arguments);

[[noreturn]] void app_main(int argc, char **argv, const BuildSettings &build);

} // namespace tessaly
