// The answer to a change is the state read back afterwards, never an echo of the argument.
#include "src/commands/shell_commands.h"

#include "src/commands/handler.h"
#include "src/platform/autostart.h"

namespace tessaly::commands {
namespace {

using AutostartState = StateOf<platform::Autostart>;

// Both launch commands get their answer here, by asking the entry itself. A query that fails
// becomes a refusal, so "off" is answered only when the query succeeded and said so.
Outcome launch_state(platform::Autostart &autostart) {
  auto enabled = autostart.is_enabled();
  if (!enabled) return refuse(enabled.error());
  return Json(*enabled ? "on" : "off");
}

} // namespace

void launch_at_login(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<platform::Autostart> &autostart) {
        return launch_state(*autostart);
      },
      AutostartState{"autostart"});
}

void set_launch_at_login(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool on, const std::shared_ptr<platform::Autostart> &autostart) -> Outcome {
        // A failed change is refused with its own error and the state is not read. After a
        // successful one the state is queried again below, so the page may be told "off" even
        // though it asked for "on".
        if (auto changed = on ? autostart->enable() : autostart->disable(); !changed)
          return refuse(changed.error());
        return launch_state(*autostart);
      },
      Arg<bool>{"on"}, AutostartState{"autostart"});
}

void set_show_in_dock(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool on, const std::shared_ptr<CommandHost> &app) {
        // Without a host or a "main" window there is no entry to change, and the command still
        // answers done.
        if (app && app->has_window("main")) (void)app->set_taskbar_entry("main", on);
        return done();
      },
      Arg<bool>{"on"}, AppHandle{});
}

} // namespace tessaly::commands
