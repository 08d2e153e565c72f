// The four small windows that float above every other application: the dictation voice bar,
// the quick to-do box, the call banner and the polish-changes card. They are pages of the same
// front end as the main window, drawn by their label, and are built on first use, hidden,
// always on top and out of the taskbar and pager. Only the quick to-do box takes the focus; the
// voice bar lets every click through to the application below.
#pragma once

#include "src/common/result.h"
#include "src/config/app_config.h"
#include "src/shell/shell.h"

#include <array>
#include <string_view>

namespace tessaly::app {

struct OverlayLayout {
  std::string_view label;
  int width = 0, height = 0; // logical pixels
  bool focusable = false;
};

inline constexpr std::array<OverlayLayout, 4> kOverlays{{
    {"voicebar", 460, 52, false},
    {"quicktodo", 520, 96, true},
    {"callbanner", 392, 144, false},
    {"polishchanges", 240, 64, false},
}};

const OverlayLayout *find_overlay(std::string_view label);
config::WindowSettings overlay_window_settings(const OverlayLayout &overlay);

// On the event-loop thread. A window of the label that exists already is left as it is;
// "{label} is not an overlay" for a label outside the table. `stealth` keeps the new window out
// of screen captures where the desktop can.
Status build_overlay(shell::Shell &shell, std::string_view label, bool stealth);

class AppHost;
// Answers each overlay's "overlay-ready" with the event held for it.
void listen_overlay_ready(shell::Shell &shell, AppHost &host);

} // namespace tessaly::app
