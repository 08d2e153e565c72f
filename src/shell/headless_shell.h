// A shell without a display, for tests of the start-up, the setup routine and the commands: it
// keeps windows as records, runs page calls through the same access check and event commands
// as the real shell, and records what reached each page. Posted tasks run when the test drives
// the loop (run_pending) or while it waits for a reply.
#pragma once

#include "src/shell/core.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace tessaly::shell {

inline constexpr std::string_view kEntryPageUrl = "tessaly://localhost/index.html";

class HeadlessShell final : public Shell {
public:
  struct Delivered {
    std::string window;
    std::string event;
    Json payload;
  };
  struct WindowRecord {
    config::WindowSettings settings;
    bool visible = false;
    bool minimized = false; // as the user left it; showing the window brings it back
    int focus_requests = 0;
    bool in_taskbar = true;
    Rect rect; // as created, then as placed
    bool on_top = false;
    std::optional<Rect> input_region;       // nullopt: the whole window takes the pointer
    std::optional<std::vector<Rect>> shape; // nullopt: the whole window is drawn
    int centred = 0;                        // how often it was centred
  };

  // Creates the configuration's start-up windows, as the real shell does when built.
  HeadlessShell(ShellBuilder builder, config::ShellContext context);

  // Runs the setup routine, then hands the run-event handler the Ready event.
  Status start(RunEventHandler handler = {});
  // The event loop's end: hands the run-event handler the Exit event.
  void exit();

  // A call from the page of `label`; waits for the reply, running posted tasks meanwhile.
  Answer answer_from(std::string_view label, std::string command, Json args = Json::object(),
                     std::string_view page_url = kEntryPageUrl);
  // The same, read back: the value, or the rejection's message (a rejection that is not a
  // string gives its JSON text).
  Result<Json> invoke_from(std::string_view label, std::string command, Json args = Json::object(),
                           std::string_view page_url = kEntryPageUrl);
  bool navigate(std::string_view label, std::string_view url) const;
  Status close_window(std::string_view label);

  std::vector<Delivered> delivered() const;
  std::optional<WindowRecord> window(std::string_view label) const;
  std::size_t run_pending();
  // Runs posted tasks as they come until `done` holds (asked after each batch); false when
  // `timeout` passes first. For work that reaches the loop from other threads.
  bool run_until(const std::function<bool()> &done, std::chrono::milliseconds timeout);
  std::optional<int> exit_code() const;
  Theme theme() const;
  // The desktop the shell reports: one 1920x1080 monitor with a 32-pixel panel at the top and
  // the pointer in its middle, until a test says otherwise.
  void set_pointer(Point p);
  void set_monitors(std::vector<Monitor> monitors);

  const config::ShellContext &context() const override { return core_.context(); }
  Status create_window(const config::WindowSettings &settings) override;
  bool has_window(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  // What the window manager does when the user minimises the window or brings it back.
  Status set_minimized(std::string_view label, bool minimized);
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
  void set_theme(Theme theme) override;
  platform::ColorScheme desktop_color_scheme() const override;
  // The desktop's preference changes: every window hears ThemeChanged, as from the real shell.
  void change_desktop_color_scheme(platform::ColorScheme scheme);
  void emit(std::string_view event, const Json &payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json &payload) override;
  std::uint64_t listen(std::string event, EventHandler handler) override;
  void unlisten(std::uint64_t id) override;
  void post(UniqueFunction<void()> task) override;
  void second_instance(std::vector<std::string> arguments, std::string working_folder) override;
  void request_exit(int code) override;
  // The exit request of a signal that ends the session, as the real shell makes it.
  void end_session();

private:
  void ask_to_exit(int code, bool session_end);
  bool run_one_locked(std::unique_lock<std::mutex> &lock);
  Status change(std::string_view label, const std::function<void(WindowRecord &)> &edit);

  ShellCore core_;
  RunEventHandler run_handler_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<UniqueFunction<void()>> tasks_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::vector<Delivered> delivered_;
  std::optional<int> exit_code_;
  Theme theme_ = Theme::System;
  platform::ColorScheme desktop_ = platform::ColorScheme::NoPreference;
  Point pointer_{960, 540};
  std::vector<Monitor> monitors_{Monitor{.name = "headless",
                                         .bounds = {0, 0, 1920, 1080},
                                         .work_area = {0, 32, 1920, 1048},
                                         .scale = 1,
                                         .primary = true}};
};

} // namespace tessaly::shell
