// The real shell: GTK 3 windows, each with one WebKitGTK web view that loads the embedded front
// end from the "tessaly" scheme, takes `invoke` through a script-message handler with reply and
// receives events by a dispatch call evaluated in the page. GTK and WebKit are touched only on
// the main loop of the thread that built the shell: emits, window show and hide, evaluations and
// exit requests from other threads are queued to that loop in the order they were made, and
// whatever is still queued when the shell goes is dropped unrun. A window built hidden gets its
// web view and page on its first show; what is sent to a page before it listens is held for it
// (the latest of each event name) and reaches it once it asks for that event.
#pragma once

#include "src/shell/core.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaly::platform {
class WindowShapes;
}

namespace tessaly::shell {

struct WindowState {
  int width = 0, height = 0;
  std::string title;
  std::string uri;
  bool visible = false;
  bool in_taskbar = true;
  bool in_pager = true;
  bool on_top = false;
  bool focusable = true;
  int x = 0, y = 0;         // where GTK last placed it
  std::string background;   // the view's, as "#rrggbbaa"
  bool gl_drawing = true;   // the view may draw with GL (once it is made)
  bool keeps_caches = true; // its pages' processes keep a browser's caches
};

class GtkShell final : public Shell {
public:
  // Fails when GTK cannot start (no display). Creates the configuration's start-up windows.
  static Result<std::unique_ptr<GtkShell>> build(ShellBuilder builder,
                                                 config::ShellContext context);
  ~GtkShell() override;

  // Runs the setup routine and the event loop until exit; returns the exit status.
  int run(RunEventHandler handler);

  // For tests, which drive the loop themselves: setup and the Ready event without running.
  Status start(RunEventHandler handler = {});
  // Iterates the main loop until `done` or the timeout; false on timeout.
  bool pump_until(const std::function<bool()> &done, std::chrono::milliseconds timeout);
  // Runs `body` as an async function in the page; the value it returns, as JSON. `done` runs on
  // the loop thread.
  void evaluate(std::string_view label, std::string_view body,
                std::function<void(Result<Json>)> done);
  // Test helpers for the loop thread only.
  void snapshot(std::string_view label, std::filesystem::path png,
                std::function<void(Status)> done);
  Status resize(std::string_view label, int width, int height);
  Status load_uri(std::string_view label, std::string_view uri);
  // Whether the window's web view is made: a window built hidden gets it on its first show.
  // evaluate, snapshot and load_uri, which need a page, make it too.
  bool has_page(std::string_view label) const;
  std::optional<WindowState> window_state(std::string_view label) const;
  // Shapes the windows through `shapes` in place of the X server's Shape extension.
  void use_window_shapes(std::unique_ptr<platform::WindowShapes> shapes);

  const config::ShellContext &context() const override { return core_.context(); }
  // On the loop thread only; elsewhere it fails.
  Status create_window(const config::WindowSettings &settings) override;
  bool has_window(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Status focus_window(std::string_view label) override;
  Status set_taskbar_entry(std::string_view label, bool shown) override;
  Status set_window_rect(std::string_view label, Rect rect) override;
  Result<Rect> window_rect(std::string_view label) const override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_input_region(std::string_view label, std::optional<Rect> rect) override;
  Status set_window_shape(std::string_view label, std::optional<std::vector<Rect>> parts) override;
  Status center_window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  Status set_content_protected(std::string_view label, bool on) override;
  Result<Point> pointer_position() const override;
  Result<std::vector<Monitor>> monitors() const override;
  // GTK's dark-theme preference of the application, which the pages' colour scheme follows,
  // and the colour the framed windows' views show before their page paints.
  void set_theme(Theme theme) override;
  bool prefers_dark() const;
  // The desktop's preference: its settings portal and GTK's settings as its settings manager
  // gives them. A change re-themes the windows that follow the desktop, and every window hears
  // ThemeChanged.
  platform::ColorScheme desktop_color_scheme() const override;
  // Follows the settings service `source` makes in place of the desktop's portal (tests).
  void watch_color_scheme(const platform::ColorSchemeSource &source);
  void emit(std::string_view event, const Json &payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json &payload) override;
  std::uint64_t listen(std::string event, EventHandler handler) override;
  void unlisten(std::uint64_t id) override;
  // Whether the window's page has asked for the event: until then an emit passes it by.
  bool page_listens(std::string_view label, std::string_view event) const {
    return core_.subscribed(label, event);
  }
  void post(UniqueFunction<void()> task) override;
  void second_instance(std::vector<std::string> arguments, std::string working_folder) override;
  void request_exit(int code) override;
  // The exit request of a signal that ends the session (code 0).
  void end_session();

  struct Window;    // GTK objects of one window, in the .cpp
  struct LoopQueue; // tasks for the loop thread, in the .cpp

private:
  GtkShell(ShellBuilder builder, config::ShellContext context);
  // The loop's handler of the signals that end a session: an exit request (a GLib source).
  static int on_stop_signal(void *self);
  // On the loop thread only.
  Window *find(std::string_view label) const;
  bool on_loop_thread() const;
  // Runs the task now when called on the loop thread, else queues it there.
  void on_loop(UniqueFunction<void()> task);
  void run_script(std::string_view label, const std::string &script);
  void run_script(Window &w, const std::string &script);
  // The web view and its page load, once.
  void make_page(Window &w);
  Window *with_page(std::string_view label);
  // Events for a page that is not listening yet, and what it is owed once it listens.
  void hold(Window &w, std::string_view event, std::string script);
  void page_listens(Window &w, std::string_view event);
  void ask_to_exit(int code, bool session_end);
  // Runs `change` on the window on the loop thread; an error when there is no such
  // window now, nothing when it closes before the change comes round.
  Status change_window(std::string_view label, UniqueFunction<void(Window &)> change);
  // Gives the realized window its shape, or the whole window where the desktop blends.
  void apply_shape(Window &w);
  // After the desktop's compositing manager came or went.
  static void on_composited_changed(void *screen, void *self);
  // GTK's theme name or dark preference changed (a GObject notify).
  static void on_gtk_setting(void *settings, void *pspec, void *self);
  // Works the desktop's preference out again and, when it moved, follows it.
  void desktop_look_changed();
  // The theme in force on GTK's preference and the views' backgrounds.
  void apply_theme();

  ShellCore core_;
  RunEventHandler run_handler_;
  const std::thread::id loop_thread_;
  std::shared_ptr<LoopQueue> queue_;
  // The map changes only on the loop thread, under this lock, so other threads can ask whether a
  // label exists; only the loop thread looks inside a window.
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  struct Gobjects;
  std::unique_ptr<Gobjects> g_;
  std::unique_ptr<platform::WindowShapes> shapes_; // none where windows are not X11's
  std::optional<int> exit_code_;
  bool in_loop_ = false;

  friend struct GtkShellAccess;
};

} // namespace tessaly::shell
