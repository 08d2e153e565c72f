// Building an overlay is all on the event-loop thread, one request at a time, so two requests
// for one label build one window: the second finds the first.
#include "src/app/overlays.h"

#include "src/app/app_host.h"
#include "src/commands/windows.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"

#include <algorithm>
#include <chrono>

namespace tessaly::app {
namespace {
constexpr Logger logger{"brevant_desktop"};
}

// The pointer leads into the static kOverlays table, so it stays valid for the whole run; it is
// null when no entry has exactly this label.
const OverlayLayout *find_overlay(std::string_view label) {
  const auto it = std::find_if(kOverlays.begin(), kOverlays.end(),
                               [&](const OverlayLayout &o) { return o.label == label; });
  return it == kOverlays.end() ? nullptr : &*it;
}

config::WindowSettings overlay_window_settings(const OverlayLayout &overlay) {
  config::WindowSettings w;
  w.label = std::string(overlay.label);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = overlay.width;
  w.height = overlay.height;
  w.resizable = false;
  w.visible = false;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.focus = overlay.focusable;
  // One table flag sets both focus and focusable, so voicebar gets false for the two of them and
  // quicktodo true.
  w.focusable = overlay.focusable;
  return w;
}

Status build_overlay(shell::Shell &shell, std::string_view label, bool stealth) {
  // Tested before the table, so an existing window whose label is not in kOverlays also counts as
  // success.
  if (shell.has_window(label)) return {};
  const OverlayLayout *overlay = find_overlay(label);
  if (!overlay) return fail("{} is not an overlay", label);
  const auto began = std::chrono::steady_clock::now();
  if (auto built = shell.create_window(overlay_window_settings(*overlay)); !built) return built;
  // The results of this call and the next are dropped: an overlay that could not be made
  // click-through or kept out of captures is still built and reported as a success.
  if (overlay->label == "voicebar") (void)shell.set_click_through(label, true);
  if (stealth) (void)shell.set_content_protected(label, true);
  logger.debug("startup: overlay {} built in {}", label,
               format_duration(std::chrono::steady_clock::now() - began));
  return {};
}

void listen_overlay_ready(shell::Shell &shell, AppHost &host) {
  // The listener keeps a bare pointer to host, so the AppHost must outlive it.
  shell.listen("overlay-ready", [host = &host](shell::Shell &, const shell::PageEvent &e) {
    commands::replay_overlay_event(*host, e.source, e.payload);
  });
}

} // namespace tessaly::app
