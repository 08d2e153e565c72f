/*
 * Routes what pages ask of the native side and keeps track of who listens to which event. A call
 * first passes the access check, then goes to the built-in event, window and theme commands, to a
 * plugin, or to the application's handler. Page subscriptions, kept by window label, and native
 * listeners share one mutex, which is released before any callback runs. Plugin hooks, command
 * handlers and listeners are called in the order they were registered where several apply.
 */
#include "src/shell/core.h"

#include "src/common/log.h"
#include "src/common/panic.h"

namespace tessaly::shell {
namespace {

constexpr Logger logger{"brevant_desktop::shell"};
constexpr std::string_view kEventPrefix = "plugin:event|";

// Accepts a non-empty string of letters, digits and the four signs below: "notes-notice" passes,
// "a b" does not. The cast is needed because isalnum is undefined for negative char values.
bool valid_event_name(const Json &name) {
  if (!name.is_string() || name.get_ref<const std::string &>().empty()) return false;
  for (char c : name.get_ref<const std::string &>()) {
    const bool ok =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The page's "theme": "light", "dark", or null (or none) to follow the desktop.
Result<Theme> theme_argument(const Json &args) {
  // value() throws on anything but an object, hence the check; other arguments count as having no
  // theme.
  const Json theme = args.is_object() ? args.value("theme", Json()) : Json();
  if (theme.is_null()) return Theme::System;
  if (theme == "light") return Theme::Light;
  if (theme == "dark") return Theme::Dark;
  // The page's own value is quoted back. With the replace handler, invalid UTF-8 in it is
  // substituted, where the default would throw.
  return fail("theme must be \"light\", \"dark\" or null, not {}",
              theme.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

ShellBuilder &ShellBuilder::plugin(Plugin p) {
  plugins.push_back(std::move(p));
  return *this;
}

std::vector<std::string> ShellBuilder::plugin_names() const {
  std::vector<std::string> names;
  for (const Plugin &p : plugins)
    names.push_back(p.name);
  return names;
}

ShellCore::ShellCore(ShellBuilder builder, config::ShellContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

// The access check comes before any dispatch, so a refused command reaches no handler. Each path
// hands the reply on or answers it itself, and a moved reply must not be used again here.
void ShellCore::invoke(Shell &shell, std::string_view label, std::string_view page_url,
                       std::string command, Json args, Reply reply) {
  const std::optional<ParsedUrl> url = parse_url(page_url);
  config::CallSource source;
  source.window = std::string(label);
  source.webview = std::string(label);
  // A page URL that does not parse counts as not local; the authority still decides about the
  // call.
  source.local = url && is_front_end_url(*url);
  source.url = std::string(page_url);
  if (auto access = context_.authority.resolve_access(command, source); !access) {
    reply.reject_message(access.error().message);
    return;
  }
  if (command.starts_with(kEventPrefix)) {
    event_command(shell, label, std::string_view(command).substr(kEventPrefix.size()), args,
                  std::move(reply));
    return;
  }
  if (command == "plugin:window|show" || command == "plugin:window|hide") {
    const Status done =
        command.ends_with("show") ? shell.show_window(label) : shell.hide_window(label);
    if (done)
      reply.resolve_value(nullptr);
    else
      reply.reject_message(done.error().message);
    return;
  }
  if (command == "plugin:app|set_app_theme") {
    const Result<Theme> theme = theme_argument(args);
    if (!theme) {
      reply.reject_message(theme.error().message);
      return;
    }
    shell.set_theme(*theme);
    reply.resolve_value(nullptr);
    return;
  }
  if (const Plugin *plugin = command_plugin(command)) {
    // command_plugin found the bar already, so the position is valid. The handler gets only the
    // part after it.
    const std::size_t bar = command.find('|');
    try {
      plugin->on_command(
          shell, InvokeRequest{command.substr(bar + 1), std::move(args), std::string(label)},
          std::move(reply));
    } catch (...) {
      report_panic("plugin command");
    }
    return;
  }
  // A plugin command that no plugin takes is refused here and never falls through to the
  // application's handler.
  if (command.starts_with("plugin:") || !builder_.command_handler) {
    reply.reject_message(fmt::format("command {} not found", command));
    return;
  }
  try {
    builder_.command_handler(shell,
                             InvokeRequest{std::move(command), std::move(args), std::string(label)},
                             std::move(reply));
  } catch (...) {
    report_panic("command handler");
  }
}

// For "plugin:store|get" the bar is at 12 and the prefix is 7 long, so the name is the 5
// characters "store". The prefix holds no bar, so the subtraction cannot go below zero. The
// pointer refers into builder_.plugins and is valid while that list is unchanged.
const Plugin *ShellCore::command_plugin(std::string_view command) const {
  constexpr std::string_view kPrefix = "plugin:";
  const std::size_t bar = command.find('|');
  if (!command.starts_with(kPrefix) || bar == std::string_view::npos) return nullptr;
  const std::string_view name = command.substr(kPrefix.size(), bar - kPrefix.size());
  for (const Plugin &plugin : builder_.plugins)
    if (plugin.on_command && plugin.name == name) return &plugin;
  return nullptr;
}

void ShellCore::event_command(Shell &shell, std::string_view label, std::string_view command,
                              const Json &args, Reply reply) {
  const Json *event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
  if (event == nullptr || !valid_event_name(*event)) {
    reply.reject_message("invalid event name");
    return;
  }
  const std::string name = event->get<std::string>();
  const Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
  if (command == "listen" || command == "unlisten") {
    {
      std::lock_guard lock(mutex_);
      auto &events = subscriptions_[std::string(label)];
      if (command == "listen")
        events.insert(name);
      else
        events.erase(name);
    }
    // Called after the subscription is stored and the lock released, so the callback can use
    // subscribers() or subscribed() without deadlock and finds the new entry.
    if (command == "listen" && page_listens_) page_listens_(label, name);
  } else if (command == "emit") {
    // Native listeners hear the event before the pages do.
    deliver_to_listeners(shell, {name, payload, std::string(label)});
    shell.emit(name, payload);
  } else if (command == "emit_to") {
    // args is known to be an object at this point, since the event name was found in it.
    const Json target = args.value("target", Json());
    if (!target.is_string()) {
      reply.reject_message("emit_to needs a target window");
      return;
    }
    deliver_to_listeners(shell, {name, payload, std::string(label)});
    // A target without a window is not an error: native listeners have had the event and the call
    // still resolves.
    if (shell.has_window(target.get<std::string>()))
      (void)shell.emit_to(target.get<std::string>(), name, payload);
  }
  reply.resolve_value(nullptr);
}

// The handlers are copied under the lock and called without it, so a handler may call listen or
// unlisten. One removed meanwhile by another thread can therefore still run once. An exception
// stops only its own handler.
void ShellCore::deliver_to_listeners(Shell &shell, const PageEvent &event) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const Listener &l : listeners_)
      if (l.event == event.event) handlers.push_back(l.handler);
  }
  for (const EventHandler &handler : handlers) {
    try {
      handler(shell, event);
    } catch (...) {
      report_panic("event listener");
    }
  }
}

bool ShellCore::allow_navigation(std::string_view label, std::string_view url_text) const {
  const std::optional<ParsedUrl> url = parse_url(url_text);
  if (!url) {
    logger.warn("navigation refused: {}", "(not a URL)");
    return false;
  }
  // The first hook to refuse decides, and later plugins are not asked. Plugins without the hook
  // have no say.
  for (const Plugin &plugin : builder_.plugins)
    if (plugin.on_navigation && !plugin.on_navigation({std::string(label), *url})) return false;
  return true;
}

std::vector<std::string> ShellCore::subscribers(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto &[label, events] : subscriptions_)
    if (events.contains(std::string(event))) labels.push_back(label);
  return labels;
}

bool ShellCore::subscribed(std::string_view label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  const auto it = subscriptions_.find(label);
  return it != subscriptions_.end() && it->second.contains(std::string(event));
}

// Without this, a later window with the same label would inherit the old page's subscriptions.
void ShellCore::forget_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (const auto it = subscriptions_.find(label); it != subscriptions_.end())
    subscriptions_.erase(it);
}

// The id is read and advanced under the lock, so two threads cannot receive the same one. The
// caller keeps it for unlisten, where an unknown id does nothing.
std::uint64_t ShellCore::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  listeners_.push_back({next_id_, std::move(event), std::move(handler)});
  return next_id_++;
}

void ShellCore::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener &l) { return l.id == id; });
}

// A setup routine that throws fails like one that returns its error: the exception must not
// cross the event loop's C frames, where it would end the process by abort.
Status ShellCore::setup(Shell &shell) const {
  // Having no setup routine counts as success.
  if (!builder_.setup) return {};
  try {
    return builder_.setup(shell);
  } catch (const std::exception &failure) {
    return fail("{}", failure.what());
  } catch (...) {
    return fail("the setup routine panicked");
  }
}

void ShellCore::second_instance(Shell &shell, const std::vector<std::string> &arguments,
                                const std::string &working_folder) const {
  for (const Plugin &plugin : builder_.plugins) {
    if (!plugin.on_second_instance) continue;
    // Caught per plugin, so one that throws does not keep the following ones from hearing of the
    // second start.
    try {
      plugin.on_second_instance(shell, arguments, working_folder);
    } catch (...) {
      report_panic("second-instance hook");
    }
  }
}

// Without a handler the answer is false; otherwise it is the handler's own.
bool ShellCore::window_event(Shell &shell, const WindowEvent &event) const {
  return builder_.window_event_handler && builder_.window_event_handler(shell, event);
}

} // namespace tessaly::shell
