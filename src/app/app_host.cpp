// The application handle over the shell, and the bridge from the shell's invoke to the
// dispatcher's call.
#include "src/app/app_host.h"

#include "src/app/overlays.h"
#include "src/app/tray_menu.h"
#include "src/commands/dispatch.h"
#include "src/commands/handler.h"
#include "src/commands/windows.h"
#include "src/common/log.h"

namespace tessaly::app {
namespace {
constexpr Logger logger{"brevant_desktop"};
}

AppHost::AppHost() : states_(std::make_unique<StateRegistry>()) {
  link_->host_ = this;
}

// Takes the handle down in a fixed order: the early threads, the link, the states, the stoppable
// threads, then the plain ones. Early threads and linked calls may still use the states, so both
// are finished before the states go; the other threads are joined only afterwards.
AppHost::~AppHost() {
  // Taken under the lock: a thread being joined may still hand over threads of its own.
  auto join_all = [this](std::vector<std::thread> &list) {
    // Each round takes the whole list and joins it with mutex_ released, because own() and
    // own_before_states() need that mutex while a joined thread runs. The loop ends on the first
    // round that finds nothing new.
    for (;;) {
      std::vector<std::thread> taken;
      {
        std::lock_guard lock(mutex_);
        taken.swap(list);
      }
      if (taken.empty()) return;
      for (std::thread &thread : taken)
        if (thread.joinable()) thread.join();
    }
  };
  join_all(early_);
  {
    // Waits for the calls through the link that are under way.
    std::unique_lock lock(link_->mutex_);
    // with_host now does nothing and with_host_or answers with its `gone` value, so no linked call
    // can reach states() once states_ is null.
    link_->host_ = nullptr;
  }
  // A thread in threads_ that waits on a channel ends once the sender kept in the states is
  // destroyed, so joining it before this line could wait forever.
  states_.reset();
  std::vector<std::jthread> stoppable;
  {
    std::lock_guard lock(mutex_);
    stoppable.swap(stoppable_);
  }
  // Destroying a std::jthread requests its stop and joins it; the list was swapped out first so
  // that this happens without holding mutex_.
  stoppable.clear();
  join_all(threads_);
}

void AppHost::bind(shell::Shell &shell) {
  std::unique_lock lock(shell_mutex_);
  shell_ = &shell;
}

// Waits for calls into the shell that are under way, so none outlives it.
void AppHost::unbind() {
  std::unique_lock lock(shell_mutex_);
  shell_ = nullptr;
}

// The shell's own methods only queue work from other threads, so holding the shared lock across
// the call costs little and keeps the shell from going mid-call.
Status AppHost::emit(std::string_view event, const Json &payload) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return fail("the shell is not running");
  shell_->emit(event, payload);
  return {};
}

Status AppHost::emit_to(std::string_view window_label, std::string_view event,
                        const Json &payload) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return fail("the shell is not running");
  return shell_->emit_to(window_label, event, payload);
}

void AppHost::post_to_main(UniqueFunction<void()> task) {
  std::shared_lock lock(shell_mutex_);
  // With no shell bound the task is destroyed without running, and the caller is not told.
  if (shell_ != nullptr) shell_->post(std::move(task));
}

// `use` runs with the shared lock held, so it must not call bind(), unbind() or another method
// here that locks shell_mutex_: taking a std::shared_mutex again on the thread that holds it is
// undefined.
Status AppHost::with_shell(const std::function<Status(shell::Shell &)> &use) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return fail("the shell is not running");
  return use(*shell_);
}

bool AppHost::has_window(std::string_view label) {
  std::shared_lock lock(shell_mutex_);
  return shell_ != nullptr && shell_->has_window(label);
}

std::vector<std::string> AppHost::window_labels() {
  std::shared_lock lock(shell_mutex_);
  return shell_ ? shell_->window_labels() : std::vector<std::string>{};
}

Status AppHost::show_window(std::string_view label) {
  return with_shell([&](shell::Shell &s) { return s.show_window(label); });
}

Status AppHost::hide_window(std::string_view label) {
  return with_shell([&](shell::Shell &s) { return s.hide_window(label); });
}

Result<bool> AppHost::is_window_visible(std::string_view label) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return fail("the shell is not running");
  return shell_->is_visible(label);
}

Status AppHost::focus_window(std::string_view label) {
  return with_shell([&](shell::Shell &s) { return s.focus_window(label); });
}

Status AppHost::center_window(std::string_view label) {
  return with_shell([&](shell::Shell &s) { return s.center_window(label); });
}

Status AppHost::set_taskbar_entry(std::string_view label, bool shown) {
  return with_shell([&](shell::Shell &s) -> Status {
    // For an overlay that exists the request succeeds without reaching the shell; any other label
    // is passed on. The check asks `s`, since this handle's own has_window would lock shell_mutex_
    // a second time.
    if (find_overlay(label) && s.has_window(label)) return {};
    return s.set_taskbar_entry(label, shown);
  });
}

Status AppHost::set_click_through(std::string_view label, bool through) {
  return with_shell([&](shell::Shell &s) { return s.set_click_through(label, through); });
}

Status AppHost::set_content_protected(std::string_view label, bool on) {
  return with_shell([&](shell::Shell &s) { return s.set_content_protected(label, on); });
}

namespace {
commands::ScreenRect screen_rect(const shell::Rect &r) {
  return {r.x, r.y, r.width, r.height};
}
} // namespace

Result<std::vector<commands::ScreenMonitor>> AppHost::monitors() {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return fail("the shell is not running");
  TRY(found, shell_->monitors());
  std::vector<commands::ScreenMonitor> out;
  for (const shell::Monitor &m : found)
    out.push_back({.bounds = screen_rect(m.bounds),
                   .work_area = screen_rect(m.work_area),
                   .scale = m.scale,
                   .primary = m.primary});
  return out;
}

Result<commands::ScreenRect> AppHost::window_rect(std::string_view label) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return fail("the shell is not running");
  TRY(rect, shell_->window_rect(label));
  return screen_rect(rect);
}

Status AppHost::set_window_rect(std::string_view label, const commands::ScreenRect &rect) {
  return with_shell([&](shell::Shell &s) {
    return s.set_window_rect(label, {rect.x, rect.y, rect.width, rect.height});
  });
}

Status AppHost::build_overlay(std::string_view label) {
  // Read before the shell lock is taken; without a WindowPrivacy state the overlay is built with
  // stealth off.
  const auto privacy = states().try_state<commands::WindowPrivacy>();
  const bool stealth = privacy && privacy->stealth_on.load();
  return with_shell([&](shell::Shell &s) { return app::build_overlay(s, label, stealth); });
}

// One icon, "main", once the tray is built; shown and hidden on the event-loop thread, where
// the commands and the menu that ask for it run.
bool AppHost::has_tray_icon(std::string_view id) {
  const auto tray = states().try_state<TrayState>();
  // Tests the icon as well as the state, since set_tray_icon_shown dereferences both on the
  // strength of this answer.
  return id == "main" && tray && tray->tray;
}

Status AppHost::set_tray_icon_shown(std::string_view id, bool visible) {
  if (!has_tray_icon(id)) return fail("Tray icon not found");
  return states().try_state<TrayState>()->tray->set_visible(visible);
}

void AppHost::set_later_start_hook(LaterStartHook hook) {
  std::lock_guard lock(mutex_);
  later_start_hook_ = std::move(hook);
}

void AppHost::later_start(const std::vector<std::string> &arguments) {
  LaterStartHook hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the hook runs with mutex_ free: it may then call own(), record_step() or
    // set_later_start_hook(), which lock the same non-recursive mutex.
    hook = later_start_hook_;
  }
  if (hook)
    hook(arguments);
  else
    logger.info("startup: a later start handed over {} arguments", arguments.size());
}

// Joined last, after the states are gone, so the thread must be able to finish without them.
void AppHost::own(std::thread thread) {
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
}

void AppHost::own(std::jthread thread) {
  std::lock_guard lock(mutex_);
  stoppable_.push_back(std::move(thread));
}

void AppHost::own_before_states(std::thread thread) {
  std::lock_guard lock(mutex_);
  early_.push_back(std::move(thread));
}

void AppHost::record_step(std::string name) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(name));
}

std::vector<std::string> AppHost::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

shell::CommandHandler make_command_handler(std::shared_ptr<AppHost> host, Dispatch dispatch) {
  // The handler holds a share of the host, which therefore lives at least as long as the handler.
  return [host = std::move(host), dispatch = std::move(dispatch)](
             shell::Shell &, shell::InvokeRequest request, shell::Reply reply) {
    commands::CommandCall call{.name = std::move(request.command),
                               .arguments = std::move(request.args),
                               .caller = {.window_label = std::move(request.window), .app = host},
                               .reply = std::move(reply)};
    // The shared reply and the name are taken before the call is moved into the dispatcher, since
    // both are needed when it answers false for a command it does not know: the request is then
    // rejected through `kept`, with the error encoded as JSON.
    commands::Reply kept = call.reply.share();
    std::string name = call.name;
    if (!dispatch(std::move(call))) kept.reject(Json(commands::unknown_command_error(name)).dump());
  };
}

} // namespace tessaly::app
