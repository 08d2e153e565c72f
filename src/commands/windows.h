// The overlay windows as the commands reach them, and the commands about windows: the quick
// to-do box, hiding the windows from screen capture and the main window's click-through. An
// overlay's page may not be loaded when a task wants to tell it something, so events for it
// are held until the page announces "overlay-ready" and are then delivered once.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessaly::commands {

// Off at every start; overlays built while it is on are hidden from capture from the start.
struct WindowPrivacy {
  std::atomic<bool> stealth_on{false};
};

// Which overlays have announced their page, and the one event held for each that has not.
struct OverlayEventTable {
  struct Held {
    std::string event;
    Json payload;
  };
  std::mutex mutex;
  std::set<std::string, std::less<>> ready;
  std::map<std::string, Held, std::less<>> pending;
};

inline constexpr std::chrono::seconds kOverlayBuildWait{10};

// The overlay window of `label`, built on the event-loop thread when it is missing; waits at
// most `wait` for the build ("{label}: not built in 10 s" after that). Never shows the window.
// Not for the event-loop thread itself, which would wait on its own queue: there, the handle's
// build_overlay does it at once.
Status get_overlay_window(CommandHost &app, std::string_view label,
                          std::chrono::milliseconds wait = kOverlayBuildWait);

// To the overlay of `label` only: at once when its page is ready, else held in place of any
// earlier held event. Never builds the window.
Status emit_to_window(CommandHost &app, std::string_view label, std::string_view event,
                      const Json &payload);

// The listener of "overlay-ready": `source` is the window that sent it. The payload must be the
// sender's own label as a JSON string; an announcement for another window is refused, so one
// overlay's page cannot take the events held for another.
void replay_overlay_event(CommandHost &app, std::string_view source, const Json &payload);

// The main window lets the pointer through, and the tray's "Click-through on" entry is there,
// exactly while `enabled`. That entry is the only way back, so turning it on is refused, with
// nothing changed, while the user cannot reach it (click_through_refusal).
Status set_click_through_style(CommandHost &app, bool enabled);

// Why click-through may not be turned on now, in the user's words: the tray icon is hidden, or
// no panel shows it (or there is no tray yet). Nothing when it may.
std::optional<std::string> click_through_refusal(CommandHost &app);
inline bool click_through_offered(CommandHost &app) {
  return !click_through_refusal(app);
}

// The tray's entry can no longer be reached: click-through goes off and the pages hear
// "click-through-off". Nothing while it is off or the entry can be reached.
void end_unreachable_click_through(CommandHost &app);

void show_quick_todo(CommandCall call);
void hide_quick_todo(CommandCall call);
void set_stealth(CommandCall call);
void set_click_through(CommandCall call);

} // namespace tessaly::commands
