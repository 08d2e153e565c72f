// The desktop services' status: see desktop_commands.h. A run whose setup chose no desktop
// services of its own (one given stand-ins) answers null.
#include "src/commands/desktop_commands.h"

#include "src/commands/handler.h"
#include "src/commands/windows.h"
#include "src/platform/desktop_backends.h"

namespace tessaly::commands {

void desktop_backends(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app) -> Outcome {
        const auto backends = app ? app->states().try_state<platform::DesktopBackends>() : nullptr;
        if (!backends) return Json(nullptr);
        Json bound = Json::array();
        if (backends->bound)
          for (const auto &[accelerator, keys] : backends->bound())
            bound.push_back(Json{{"accelerator", accelerator}, {"keys", keys}});
        return Json{{"session", backends->session},
                    {"shortcuts", backends->shortcuts},
                    {"paste", backends->paste ? backends->paste() : std::string()},
                    {"bound", std::move(bound)},
                    {"clickThrough", click_through_offered(*app)}};
      },
      AppHandle{});
}

} // namespace tessaly::commands
