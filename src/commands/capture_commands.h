// capture_screen: a picture of the screen without the application's own windows in it, for
// the screen answers. The visible windows among the main window and the four overlays are
// hidden on the event-loop thread, a pause of the runtime's timer lets the desktop redraw
// what they covered, the screen is captured on a runtime worker, and the same windows come
// back, the main window with the focus.
#pragma once

#include "src/commands/call.h"

#include <array>
#include <chrono>
#include <string_view>

namespace tessaly::commands {

inline constexpr auto kCaptureWindowLabels = std::to_array<std::string_view>(
    {"main", "voicebar", "callbanner", "quicktodo", "polishchanges"});
inline constexpr std::chrono::milliseconds kCapturePause{250};

void capture_screen(CommandCall call);

} // namespace tessaly::commands
