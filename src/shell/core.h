// What both shells share: the access check of every page call, the shell's own event commands
// ("plugin:event|listen" and the like), the pages' event subscriptions, the native listeners
// and the navigation decision of the plugins. The implementations only move bytes between this
// core and their pages.
#pragma once

#include "src/shell/shell.h"

#include <map>
#include <mutex>
#include <set>

namespace tessaly::shell {

class ShellCore {
public:
  ShellCore(ShellBuilder builder, config::ShellContext context);

  const config::ShellContext &context() const { return context_; }
  const ShellBuilder &builder() const { return builder_; }

  // A call from the page of window `label` showing `page_url`.
  void invoke(Shell &shell, std::string_view label, std::string_view page_url, std::string command,
              Json args, Reply reply);

  bool allow_navigation(std::string_view label, std::string_view url) const;

  // Windows whose page listens to `event` (optionally only `only`).
  std::vector<std::string> subscribers(std::string_view event) const;
  bool subscribed(std::string_view label, std::string_view event) const;
  void forget_window(std::string_view label);
  // Told, on the thread of the page's call, each time a window's page starts listening to an
  // event (after the subscription is in place, so an emit from the hook reaches the page).
  using PageListensHook = std::function<void(std::string_view label, std::string_view event)>;
  void on_page_listens(PageListensHook hook) { page_listens_ = std::move(hook); }

  std::uint64_t listen(std::string event, EventHandler handler);
  void unlisten(std::uint64_t id);

  Status setup(Shell &shell) const;
  // On the event-loop thread: every plugin's second-instance hook, in plugin order.
  void second_instance(Shell &shell, const std::vector<std::string> &arguments,
                       const std::string &working_folder) const;
  bool window_event(Shell &shell, const WindowEvent &event) const;

private:
  // The plugin that answers "plugin:<name>|..." itself, if one does.
  const Plugin *command_plugin(std::string_view command) const;
  void event_command(Shell &shell, std::string_view label, std::string_view command,
                     const Json &args, Reply reply);
  void deliver_to_listeners(Shell &shell, const PageEvent &event);

  ShellBuilder builder_;
  config::ShellContext context_;

  struct Listener {
    std::uint64_t id;
    std::string event;
    EventHandler handler;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>, std::less<>> subscriptions_; // label -> events
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
  PageListensHook page_listens_;
};

} // namespace tessaly::shell
