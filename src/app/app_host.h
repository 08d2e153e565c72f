// The application handle the commands see: the shell's windows, events and event loop, and the
// registry of application states. It owns the long-lived threads that setup starts and joins
// them when it goes, after the states (and with them the channel senders that feed those
// threads) are gone. The shell's command handler builds each call for the dispatcher here.
#pragma once

#include "src/commands/call.h"
#include "src/commands/command_host.h"
#include "src/commands/dispatch.h"
#include "src/shell/shell.h"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::app {

class AppHost;

// What work that may outlive the application handle holds in place of a reference to it (the
// note finisher's hooks, which run on the process's pools): a call waits while the handle is
// going and does nothing once it has gone.
class HostLink {
public:
  template <class Use> void with_host(Use &&use) const {
    std::shared_lock lock(mutex_);
    if (host_ != nullptr) use(*host_);
  }
  // The answer of `use`, or `gone` once the handle has gone.
  template <class T, class Use> T with_host_or(T gone, Use &&use) const {
    std::shared_lock lock(mutex_);
    return host_ != nullptr ? T(use(*host_)) : gone;
  }

private:
  friend class AppHost;
  mutable std::shared_mutex mutex_;
  AppHost *host_ = nullptr;
};

class AppHost final : public commands::CommandHost {
public:
  AppHost();
  ~AppHost() override;

  // The shell this handle speaks to; setup binds it before anything can call.
  void bind(shell::Shell &shell);
  // Before the shell goes: waits for calls into it that are under way; later emits fail and
  // posted tasks are dropped.
  void unbind();

  StateRegistry &states() override { return *states_; }
  Status emit(std::string_view event, const Json &payload) override;
  Status emit_to(std::string_view window_label, std::string_view event,
                 const Json &payload) override;
  void post_to_main(UniqueFunction<void()> task) override;
  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status center_window(std::string_view label) override;
  // An overlay stays out of the taskbar whatever is asked.
  Status set_taskbar_entry(std::string_view label, bool shown) override;
  Status set_click_through(std::string_view label, bool through) override;
  Status set_content_protected(std::string_view label, bool on) override;
  Result<std::vector<commands::ScreenMonitor>> monitors() override;
  Result<commands::ScreenRect> window_rect(std::string_view label) override;
  Status set_window_rect(std::string_view label, const commands::ScreenRect &rect) override;
  Status build_overlay(std::string_view label) override;
  bool has_tray_icon(std::string_view id) override;
  Status set_tray_icon_shown(std::string_view id, bool visible) override;

  // A later start's argument list (the program's name first), on the event-loop thread. The
  // sign-in callback link arrives this way; until a hook is set, only the number of arguments
  // is logged, since a link may carry a sign-in code.
  using LaterStartHook = std::function<void(const std::vector<std::string> &arguments)>;
  void set_later_start_hook(LaterStartHook hook);
  void later_start(const std::vector<std::string> &arguments);

  // Keeps a thread until the handle goes (a stoppable one is asked to stop first).
  void own(std::thread thread);
  void own(std::jthread thread);
  // For a thread that reaches the states itself (the after-show work): joined before they go.
  void own_before_states(std::thread thread);

  // Cleared when the handle goes, before the states.
  std::shared_ptr<const HostLink> link() const { return link_; }

  // The names of setup's steps in the order they ran.
  void record_step(std::string name);
  std::vector<std::string> steps() const;

  // Runs `use` with the bound shell under the shared lock; "the shell is not running" without.
  Status with_shell(const std::function<Status(shell::Shell &)> &use);

private:
  std::shared_mutex shell_mutex_;
  shell::Shell *shell_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> early_;
  std::vector<std::jthread> stoppable_;
  std::vector<std::string> steps_;
  LaterStartHook later_start_hook_;
  std::unique_ptr<StateRegistry> states_;
  std::shared_ptr<HostLink> link_ = std::make_shared<HostLink>();
};

// The shell's command handler: every call goes to the dispatcher with this handle. Tests may
// put a dispatcher of their own in front of the real one.
using Dispatch = std::function<bool(commands::CommandCall)>;
shell::CommandHandler make_command_handler(std::shared_ptr<AppHost> host,
                                           Dispatch dispatch = commands::dispatch_command);

} // namespace tessaly::app
