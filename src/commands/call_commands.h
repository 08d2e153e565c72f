// The commands about a call in a meeting application: the banner in the corner of the screen
// that offers to take notes, and the notepad put beside the meeting (the meeting window moved
// to the left of the work area, the main window into the strip left on the right, and back).
// The geometry is kept apart from the desktop calls so that it can be checked on its own.
#pragma once

#include "src/commands/call.h"
#include "src/commands/command_host.h"
#include "src/platform/desktop_windows.h"
#include "src/platform/ui_tree.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessaly::commands {

inline constexpr std::string_view kCallBannerLabel = "callbanner";

// The banner's place: flush with the top right corner of the primary monitor's work area (the
// monitor at the desktop's origin when none is marked primary), keeping its size. None without
// either.
std::optional<ScreenRect> call_banner_rect(std::span<const ScreenMonitor> monitors,
                                           const ScreenRect &banner);

// Hides the banner if it was ever built; never builds it. Callable from any thread (the call
// watcher hides it when the call ends).
void hide_call_banner_window(CommandHost &app);

// The banner page's "call-banner-action": it only wakes the event loop with an empty task.
void on_call_banner_action(CommandHost &app);

// A monitor in physical pixels and its factor to logical pixels, as the placement reads it.
struct PhysicalMonitor {
  platform::WindowRect bounds;
  platform::WindowRect work;
  double scale = 1.0;
};
std::vector<PhysicalMonitor> physical_monitors(std::span<const ScreenMonitor> monitors);

// In logical pixels.
struct NotepadRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct NotepadPlacement {
  platform::WindowRect meeting; // the meeting window's new frame, in its physical pixels
  NotepadRect notepad;          // the strip left for the notepad at the work area's right
};

// The meeting window (its frame in physical pixels and its scale) goes to the left of the work
// area of the monitor that holds its centre, leaving a strip `width` logical pixels wide at the
// right. None when no monitor holds the centre, or the work area is narrower than twice the
// strip.
std::optional<NotepadPlacement> notepad_placement(const platform::WindowRect &frame,
                                                  double window_scale,
                                                  std::span<const PhysicalMonitor> monitors,
                                                  double width);

// The call's window among an application's windows (in listing order): for a browser its one
// Google Meet tab, else the first whose title shows the meeting, or whose title cannot tell
// and whose elements hold a live call control.
std::optional<platform::TopWindow> find_call_window(std::string_view app,
                                                    std::span<const platform::TopWindow> windows,
                                                    platform::UiTree &tree);

void show_call_banner(CommandCall call);
void hide_call_banner(CommandCall call);
void place_notepad(CommandCall call);

} // namespace tessaly::commands
