// The desktop shell as the application sees it: windows by label, `invoke` from a page to the
// command handler (checked against the window permission table first), events both ways, and
// tasks posted to the event-loop thread. Two implementations: GTK with WebKitGTK (gtk_shell.h)
// and a headless one for tests (headless_shell.h). Every callback the shell makes runs on the
// event-loop thread; a command reply may come from any thread.
#pragma once

#include "src/common/reply.h"
#include "src/common/result.h"
#include "src/common/unique_function.h"
#include "src/config/context.h"
#include "src/platform/color_scheme.h"
#include "src/shell/parsed_url.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::shell {

using Json = nlohmann::json;

class Shell;

using tessaly::Answer;
using tessaly::Reply;

struct InvokeRequest {
  std::string command;
  Json args;
  std::string window; // label of the calling window
};

// The application's command handler (the dispatcher plugs in here).
using CommandHandler = std::function<void(Shell &, InvokeRequest, Reply)>;

struct PageEvent {
  std::string event;
  Json payload;
  std::string source; // label of the window that emitted it
};
using EventHandler = std::function<void(Shell &, const PageEvent &)>;

struct NavigationRequest {
  std::string window;
  ParsedUrl url;
};

struct Plugin {
  std::string name;
  // A navigation every plugin hook allows goes ahead.
  std::function<bool(const NavigationRequest &)> on_navigation;
  // A later start's arguments and working folder.
  std::function<void(Shell &, std::vector<std::string>, std::string)> on_second_instance;
  // The plugin's own commands, called by pages as "plugin:<name>|<command>"; the request names
  // the command without that prefix. Runs on the event-loop thread after the access check.
  std::function<void(Shell &, InvokeRequest, Reply)> on_command = {};
};

// ThemeChanged: the desktop's light or dark preference changed (desktop_color_scheme), told to
// every window.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, ThemeChanged };
struct WindowEvent {
  std::string window;
  WindowEventKind kind;
};
// Returns true to prevent the default action (closing, for CloseRequested).
using WindowEventHandler = std::function<bool(Shell &, const WindowEvent &)>;

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  bool prevent_exit = false; // set by the handler on ExitRequested
  // ExitRequested by a signal that ends the session (SIGTERM, SIGHUP, SIGINT): nobody is there
  // to answer a question, and the session goes whether the exit is held or not.
  bool session_end = false;
};
using RunEventHandler = std::function<void(Shell &, RunEvent &)>;

using SetupRoutine = std::function<Status(Shell &)>;

// A rectangle in the desktop's logical pixels (GDK's, before the monitor's scale).
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect &) const = default;
  bool contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point &) const = default;
};

struct Monitor {
  std::string name; // the model as the monitor reports it; may be empty
  Rect bounds;      // the whole monitor
  Rect work_area;   // without the panels and docks
  int scale = 1;    // device pixels per logical pixel
  bool primary = false;
  bool operator==(const Monitor &) const = default;
};

inline constexpr std::string_view kNoCaptureProtection =
    "this desktop cannot keep a window out of screen captures";

// The windows' colour preference; System leaves the desktop's own preference in force.
enum class Theme { System, Light, Dark };

// What the application hands the shell before it is built.
struct ShellBuilder {
  std::vector<Plugin> plugins;
  SetupRoutine setup;
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;

  ShellBuilder &plugin(Plugin p);
  std::vector<std::string> plugin_names() const;
};

class Shell {
public:
  virtual ~Shell() = default;

  virtual const config::ShellContext &context() const = 0;

  virtual Status create_window(const config::WindowSettings &settings) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  // Whether the window is shown; on the event-loop thread only (elsewhere it fails).
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  // Whether the user minimised the shown window (it stays "visible" meanwhile); on the
  // event-loop thread only.
  virtual Result<bool> is_minimized(std::string_view label) const = 0;
  // Gives a shown window the focus; a hidden one stays hidden.
  virtual Status focus_window(std::string_view label) = 0;

  // Shows or hides the window's entry in the taskbar; an error when there is no such window.
  virtual Status set_taskbar_entry(std::string_view label, bool shown) = 0;

  // Moves and sizes the window in one step; an error when there is no such window.
  virtual Status set_window_rect(std::string_view label, Rect rect) = 0;
  // Where the window is and its size, as set_window_rect takes them. On the event-loop thread
  // only: elsewhere it fails.
  virtual Result<Rect> window_rect(std::string_view label) const = 0;
  // Keeps the window above the others, or lets it take its normal place.
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  // Which part of the window takes the pointer: all of it (nullopt), only `rect` (in the
  // window's own coordinates), or none (an empty rect: clicks fall through to what is below).
  virtual Status set_input_region(std::string_view label, std::optional<Rect> rect) = 0;
  // The same for the whole window: true lets every click through.
  Status set_click_through(std::string_view label, bool through) {
    return set_input_region(label, through ? std::optional<Rect>(Rect{}) : std::nullopt);
  }
  // The parts of a see-through window that its page draws (in the window's own coordinates):
  // where the desktop cannot show what lies beneath the clear pixels, only these are drawn, so
  // the rest is never painted black. nullopt: the whole window. A desktop that blends keeps the
  // whole window.
  virtual Status set_window_shape(std::string_view label,
                                  std::optional<std::vector<Rect>> parts) = 0;

  // Centres the window in the work area of the monitor it is on (of the pointer's monitor when
  // it has not been shown yet).
  virtual Status center_window(std::string_view label) = 0;
  // The labels of the windows there are now, in label order.
  virtual std::vector<std::string> window_labels() const = 0;
  // Keeps the window's content out of screen captures. X11 has no way to ask for it, so the
  // desktop shells answer kNoCaptureProtection rather than pretend.
  virtual Status set_content_protected(std::string_view label, bool on) = 0;

  // Where the pointer is, and the monitors with their work areas. On the event-loop thread
  // only: elsewhere they fail (post a task to ask).
  virtual Result<Point> pointer_position() const = 0;
  virtual Result<std::vector<Monitor>> monitors() const = 0;

  // For every window, those created later included.
  virtual void set_theme(Theme theme) = 0;
  // The desktop's own light or dark preference as the shell follows it, whatever the windows'
  // theme. On the event-loop thread.
  virtual platform::ColorScheme desktop_color_scheme() const = 0;

  // To every window whose page listens to the event.
  virtual void emit(std::string_view event, const Json &payload) = 0;
  // To one window; an error when there is no such window.
  virtual Status emit_to(std::string_view label, std::string_view event, const Json &payload) = 0;

  // Listens to events the pages emit. Returns an id for unlisten.
  virtual std::uint64_t listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(std::uint64_t id) = 0;

  // Runs the task on the event-loop thread; callable from any thread.
  virtual void post(UniqueFunction<void()> task) = 0;

  // A later start of the program handed its arguments to this one. Callable from any thread;
  // the plugins' second-instance hooks hear it on the event-loop thread.
  virtual void second_instance(std::vector<std::string> arguments, std::string working_folder) = 0;

  // Asks the event loop to end with this status (the run-event handler may prevent it).
  virtual void request_exit(int code) = 0;
};

} // namespace tessaly::shell
