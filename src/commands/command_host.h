// What the command handlers need of the desktop shell, as a small interface the shell
// implements (its GTK build and its headless twin alike): the desktop host's states, events
// and event loop, and beside them the windows and the tray. The commands never include the
// shell: a call carries a shared handle to this interface, and handlers reach the windows,
// the tray, the event loop and the application states only through it. The tray calls find
// the icon by its id ("main") and show or hide it on the event-loop thread.
#pragma once

#include "src/common/desktop_host.h"
#include "src/common/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

// A rectangle in the desktop's logical pixels, as the shell places windows.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect &) const = default;
};

struct ScreenMonitor {
  ScreenRect bounds;
  ScreenRect work_area; // without the panels and docks
  int scale = 1;        // device pixels per logical pixel
  bool primary = false;
};

class CommandHost : public DesktopHost {
public:
  // ---- Windows, by label; each fails with the shell's text ("window x not found") ----
  virtual bool has_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  // Whether the window is shown; on the event-loop thread only (elsewhere it fails).
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status center_window(std::string_view label) = 0;
  virtual Status set_taskbar_entry(std::string_view label, bool shown) = 0;
  virtual Status set_click_through(std::string_view label, bool through) = 0;
  virtual Status set_content_protected(std::string_view label, bool on) = 0;
  // On the event-loop thread only (elsewhere they fail): the monitors, and a window's place.
  virtual Result<std::vector<ScreenMonitor>> monitors() = 0;
  virtual Result<ScreenRect> window_rect(std::string_view label) = 0;
  virtual Status set_window_rect(std::string_view label, const ScreenRect &rect) = 0;

  virtual bool has_tray_icon(std::string_view id) = 0;
  // Fails with the shell's own text; an unknown id is the caller's to check first.
  virtual Status set_tray_icon_shown(std::string_view id, bool visible) = 0;
};

} // namespace tessaly::commands
