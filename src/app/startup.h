// The pieces of the desktop start-up that can be built without a display: the shell builder
// with its plugins in their fixed order and the application's handlers, and the shell context
// built on a thread with an 8 MiB stack.
#pragma once

#include "src/app/app_host.h"
#include "src/common/result.h"
#include "src/config/context.h"
#include "src/shell/shell.h"

namespace tessaly::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// `commands` receives every command a page invokes once the shell has let it through; a later
// start's arguments go to `host` (without one, the main window only comes forward).
shell::ShellBuilder make_shell_builder(shell::CommandHandler commands,
                                       std::shared_ptr<app::AppHost> host = nullptr);

// A close request hides the window instead of closing it; a change of the desktop's theme
// re-shades the tray icon of `host` (none: nothing).
bool on_window_event(shell::Shell &shell, app::AppHost *host, const shell::WindowEvent &event);

// Builds the context on its own big-stack thread and waits for it. The error says whether the
// thread or the build failed.
Result<config::ShellContext> build_context_on_big_stack(config::EmbeddedFrontEnd front_end);

} // namespace tessaly::app
