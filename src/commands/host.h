// What the command handlers need of the desktop shell, as a small interface the shell
// implements (its GTK build and its headless twin alike). The commands never include the
// shell: a call carries a shared handle to this interface, and handlers reach the windows,
// the tray, the event loop and the application states only through it.
//
// For the shell's implementer:
// - states() is the registry that the setup routine fills before the front end can call.
// - emit()/emit_to() deliver an event to the pages of every window / of one label; the
//   payload is JSON. A failure is reported, and callers treat it as best effort.
// - post_to_main() queues a task for the event-loop thread and returns at once; tasks run in
//   the order posted. It may be called from any thread.
// - The tray calls find the icon by its id ("main") and show or hide it on the event-loop
//   thread.
// Every method may be called from any thread unless its comment says otherwise.
#pragma once

#include "src/common/result.h"
#include "src/common/state_registry.h"
#include "src/common/strict_json.h"
#include "src/common/unique_function.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

class CommandHost {
public:
  virtual ~CommandHost() = default;

  virtual StateRegistry &states() = 0;

  virtual Status emit(std::string_view event, const Json &payload) = 0;
  virtual Status emit_to(std::string_view window_label, std::string_view event,
                         const Json &payload) = 0;

  virtual void post_to_main(UniqueFunction<void()> task) = 0;

  // ---- Windows, by label; each fails with the shell's text ("window x not found") ----
  virtual bool has_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status center_window(std::string_view label) = 0;
  virtual Status set_taskbar_entry(std::string_view label, bool shown) = 0;
  virtual Status set_click_through(std::string_view label, bool through) = 0;
  virtual Status set_content_protected(std::string_view label, bool on) = 0;
  // On the event-loop thread only: builds the overlay window of `label` when there is none
  // ("x is not an overlay" for a label outside the overlay table).
  virtual Status build_overlay(std::string_view label) = 0;

  virtual bool has_tray_icon(std::string_view id) = 0;
  // Fails with the shell's own text; an unknown id is the caller's to check first.
  virtual Status set_tray_icon_shown(std::string_view id, bool visible) = 0;
};

} // namespace tessaly::commands
