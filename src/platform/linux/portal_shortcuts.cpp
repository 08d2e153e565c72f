// The GlobalShortcuts portal registrar: see portal_shortcuts.h. Signals are subscribed with the
// registrar's own main context as the thread default, so they are dispatched on its thread
// whatever thread registers; a request's Response is handed to the waiting caller through a
// condition variable, so the caller's own loop (GTK's, during setup) is never entered. A
// request's path is known before the call (our bus name and a token of ours), so its Response
// is subscribed first and cannot be missed.
#include <X11/Xlib.h>
#undef Status // Xlib's macro; ours is a type

#include "src/platform/linux/portal_shortcuts.h"

#include "src/common/log.h"
#include "src/platform/linux/portal_bus.h"
#include "src/platform/linux/x11_hotkeys.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace tessaly::platform::linux_backend {
namespace {

constexpr Logger logger{"brevant_desktop"};

constexpr const char *kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// A request's end: the portal's Response, a refused call, or nothing within the bound.
struct RequestEnd {
  enum Kind { Answered, Refused, TimedOut } kind = Refused;
  guint32 response = 2;
  GVariant *results = nullptr; // owned when answered
  std::string error;
  std::chrono::milliseconds wait{0}; // the bound it was given
};

struct Entry {
  std::string trigger;
  KeyHandler handler;
};

class PortalRegistrar final : public PortalShortcuts {
public:
  PortalRegistrar(PortalShortcutOptions options, GDBusConnection *bus)
      : options_(std::move(options)), bus_(bus) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    on_own_context([&] {
      activated_ = g_dbus_connection_signal_subscribe(
          bus_, kPortalBusName, kShortcutsInterface, "Activated", kPortalObjectPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &PortalRegistrar::on_key, this, nullptr);
      deactivated_ = g_dbus_connection_signal_subscribe(
          bus_, kPortalBusName, kShortcutsInterface, "Deactivated", kPortalObjectPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &PortalRegistrar::on_key, this, nullptr);
      closed_ = g_dbus_connection_signal_subscribe(
          bus_, kPortalBusName, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &PortalRegistrar::on_closed, this, nullptr);
    });
  }

  ~PortalRegistrar() override {
    for (guint id : {activated_, deactivated_, closed_})
      g_dbus_connection_signal_unsubscribe(bus_, id);
    std::string session;
    {
      std::lock_guard lock(lock_);
      session = std::exchange(session_, {});
    }
    // Keys held now would otherwise stay down for good: their key ups go out first.
    release_held();
    if (!session.empty()) close_session(session);
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // The first session, before anything is bound: a portal that will not open one is known now.
  Status open() {
    TRY(session, create_session());
    std::lock_guard lock(lock_);
    session_ = session;
    return {};
  }

  Status register_shortcut(std::string_view accelerator, KeyHandler handler) override {
    std::vector<std::pair<std::string, KeyHandler>> one;
    one.emplace_back(std::string(accelerator), std::move(handler));
    return std::move(register_shortcuts(std::move(one)).front());
  }

  // The set in force and the new keys on one fresh session: one BindShortcuts (so one
  // question to the user at most) and one swap, whose release of held keys happens once.
  std::vector<Status>
  register_shortcuts(std::vector<std::pair<std::string, KeyHandler>> keys) override {
    std::vector<Status> out(keys.size());
    std::vector<std::string> triggers(keys.size());
    std::vector<std::size_t> asked; // the keys in this binding, by index
    std::lock_guard bind(bind_lock_);
    std::map<std::string, std::string> wanted; // id -> preferred trigger
    {
      std::lock_guard lock(lock_);
      for (const auto &[other, entry] : shortcuts_)
        wanted[other] = entry.trigger;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string &id = keys[i].first;
      auto trigger = portal_trigger(id);
      if (!trigger)
        out[i] = tl::unexpected(std::move(trigger.error()));
      else if (!abandoned_.empty())
        out[i] = fail("Unable to register hotkey: {} ({})", id, abandoned_);
      else if (wanted.contains(id))
        out[i] = fail("HotKey already registered: {}", id);
      else {
        wanted[id] = triggers[i] = std::move(*trigger);
        asked.push_back(i);
      }
    }
    if (asked.empty()) return out;
    // A fresh session for the whole set: a portal may bind only once per session, and the old
    // session keeps its keys until the new one is bound.
    auto session = create_session();
    if (!session) {
      for (std::size_t i : asked)
        out[i] = tl::unexpected(session.error());
      return out;
    }
    auto answer = bind_shortcuts(*session, wanted);
    if (!answer) {
      close_session(*session);
      for (std::size_t i : asked)
        out[i] = fail("Unable to register hotkey: {} ({})", keys[i].first, answer.error().message);
      return out;
    }
    std::vector<std::size_t> taken;
    for (std::size_t i : asked) {
      const std::string &id = keys[i].first;
      const auto mine = std::find_if(answer->begin(), answer->end(),
                                     [&](const BoundShortcut &b) { return b.accelerator == id; });
      if (mine == answer->end()) {
        out[i] = fail("Unable to register hotkey: {} (the desktop did not bind it)", id);
        continue;
      }
      logger.info("shortcuts: the desktop bound {} as {}", id,
                  mine->trigger.empty() ? std::string("(no keys named)") : mine->trigger);
      taken.push_back(i);
    }
    // None of the new keys bound: the set before stays in force on its own session.
    if (taken.empty()) {
      close_session(*session);
      return out;
    }
    std::string old;
    {
      std::lock_guard lock(lock_);
      old = std::exchange(session_, *session);
      for (std::size_t i : taken)
        shortcuts_[keys[i].first] = Entry{triggers[i], std::move(keys[i].second)};
      bound_ = std::move(*answer);
    }
    // Keys of the old session get no Deactivated from it any more.
    release_held();
    if (!old.empty()) close_session(old);
    return out;
  }

  void unregister_shortcut(std::string_view accelerator) override {
    // The portal has no way to unbind one shortcut; its Activated is ignored from now on and
    // the next registration binds the set without it.
    const std::string id(accelerator);
    std::lock_guard lock(lock_);
    shortcuts_.erase(id);
    held_.erase(id);
    std::erase_if(bound_, [&](const BoundShortcut &b) { return b.accelerator == id; });
  }

  std::vector<BoundShortcut> bound() const override {
    std::lock_guard lock(lock_);
    return bound_;
  }

private:
  // Subscriptions made on the registrar's thread are dispatched there; a caller elsewhere
  // hands the work over and waits for it.
  void on_own_context(const std::function<void()> &work) {
    if (g_main_context_is_owner(context_)) return work();
    struct Call {
      const std::function<void()> *work;
      std::promise<void> done;
    } call{&work, {}};
    auto done = call.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto *c = static_cast<Call *>(data);
          (*c->work)();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &call);
    done.wait();
  }

  Result<std::string> create_session() {
    const std::string session_token = new_portal_token();
    // Opening a session asks the user nothing: it gets the short bound.
    auto end = request("CreateSession", options_.call_wait, [&](GVariantBuilder &options) {
      g_variant_builder_add(&options, "{sv}", "session_handle_token",
                            g_variant_new_string(session_token.c_str()));
      return g_variant_new("(a{sv})", &options);
    });
    TRY(results, answered(std::move(end), "CreateSession"));
    std::string session = portal_handle_path(bus_, "session", session_token);
    GVariant *handle = g_variant_lookup_value(results, "session_handle", nullptr);
    if (handle != nullptr) {
      if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
          g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))
        session = g_variant_get_string(handle, nullptr);
      g_variant_unref(handle);
    }
    g_variant_unref(results);
    return session;
  }

  Result<std::vector<BoundShortcut>>
  bind_shortcuts(const std::string &session, const std::map<std::string, std::string> &wanted) {
    auto end = request("BindShortcuts", options_.answer_wait, [&](GVariantBuilder &options) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
      for (const auto &[id, trigger] : wanted) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        const std::string description = fmt::format("Tessaly: {}", id);
        g_variant_builder_add(&props, "{sv}", "description",
                              g_variant_new_string(description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
      }
      return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
    });
    TRY(results, answered(std::move(end), "BindShortcuts"));
    std::vector<BoundShortcut> out;
    GVariant *shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (shortcuts != nullptr) {
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar *id = nullptr;
      GVariant *props = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        BoundShortcut bound{id, {}};
        const gchar *described = nullptr;
        if (g_variant_lookup(props, "trigger_description", "&s", &described) && described)
          bound.trigger = described;
        out.push_back(std::move(bound));
        g_variant_unref(props);
      }
      g_variant_unref(shortcuts);
    }
    g_variant_unref(results);
    return out;
  }

  // The results of an answered request, or why there are none. No answer in time gives the
  // portal up for this registrar's life: waiting again would only stall the caller again.
  Result<GVariant *> answered(RequestEnd end, const char *what) {
    switch (end.kind) {
    case RequestEnd::Refused:
      logger.warn("shortcuts: the desktop's shortcut service refused {}: {}", what, end.error);
      return fail("the desktop's shortcut service refused the request: {}", end.error);
    case RequestEnd::TimedOut:
      abandoned_ =
          fmt::format("the desktop's shortcut service did not answer in {} ms", end.wait.count());
      logger.warn("shortcuts: the desktop's shortcut service did not answer {} in {} ms; "
                  "its shortcuts are given up",
                  what, end.wait.count());
      return fail("{}", abandoned_);
    case RequestEnd::Answered: break;
    }
    if (end.response != 0) {
      if (end.results) g_variant_unref(end.results);
      logger.warn("shortcuts: the desktop's shortcut service ended {} (response {})", what,
                  end.response);
      return fail(end.response == 1 ? "the desktop's shortcut dialog was cancelled"
                                    : "the desktop's shortcut service ended the request");
    }
    return end.results;
  }

  template <class Args>
  RequestEnd request(const char *method, std::chrono::milliseconds wait, Args &&make_args) {
    const std::string token = new_portal_token();
    const std::string path = portal_handle_path(bus_, "request", token);
    guint subscription = 0;
    on_own_context([&] {
      subscription = g_dbus_connection_signal_subscribe(
          bus_, kPortalBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &PortalRegistrar::on_response, this, nullptr);
    });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus_, kPortalBusName, kPortalObjectPath, kShortcutsInterface, method, make_args(options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(options_.call_wait.count()),
        nullptr, &error);
    RequestEnd end;
    if (reply == nullptr) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription);
      const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      end.kind = timed_out ? RequestEnd::TimedOut : RequestEnd::Refused;
      end.error = take_gerror(error);
      end.wait = options_.call_wait;
      return end;
    }
    g_variant_unref(reply);
    std::unique_lock lock(lock_);
    const bool came = answered_.wait_for(lock, wait, [&] { return responses_.contains(path); });
    if (came) {
      auto node = responses_.extract(path);
      end = node.mapped();
    } else {
      end.kind = RequestEnd::TimedOut;
    }
    end.wait = wait;
    lock.unlock();
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (!came) {
      // An answer that came between the bound and the unsubscription is dropped.
      {
        std::lock_guard late(lock_);
        if (auto it = responses_.find(path); it != responses_.end()) {
          if (it->second.results) g_variant_unref(it->second.results);
          responses_.erase(it);
        }
      }
      // Let the portal drop what it may still be asking the user; no answer is awaited.
      g_dbus_connection_call(bus_, kPortalBusName, path.c_str(), "org.freedesktop.portal.Request",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                             static_cast<int>(options_.call_wait.count()), nullptr, nullptr,
                             nullptr);
    }
    return end;
  }

  void close_session(const std::string &session) {
    GVariant *reply = g_dbus_connection_call_sync(
        bus_, kPortalBusName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(options_.call_wait.count()), nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
  }

  // Every key down not yet followed by its key up gets its key up.
  void release_held() {
    std::vector<KeyHandler> calls;
    {
      std::lock_guard lock(lock_);
      for (const auto &id : held_)
        if (auto it = shortcuts_.find(id); it != shortcuts_.end())
          calls.push_back(it->second.handler);
      held_.clear();
    }
    for (auto &handler : calls)
      if (handler) handler(false);
  }

  static void on_response(GDBusConnection *, const gchar *, const gchar *path, const gchar *,
                          const gchar *, GVariant *parameters, gpointer data) {
    auto *self = static_cast<PortalRegistrar *>(data);
    RequestEnd end;
    end.kind = RequestEnd::Answered;
    g_variant_get(parameters, "(u@a{sv})", &end.response, &end.results);
    {
      std::lock_guard lock(self->lock_);
      auto [it, fresh] = self->responses_.emplace(path, end);
      if (!fresh && end.results) g_variant_unref(end.results);
    }
    self->answered_.notify_all();
  }

  static void on_key(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                     const gchar *signal, GVariant *parameters, gpointer data) {
    auto *self = static_cast<PortalRegistrar *>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar *session = nullptr, *id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
    const bool pressed = g_strcmp0(signal, "Activated") == 0;
    KeyHandler handler;
    {
      std::lock_guard lock(self->lock_);
      if (self->session_ != session) return; // an old session's, or another program's
      auto it = self->shortcuts_.find(id);
      if (it == self->shortcuts_.end()) return;
      // A key up counts only after its key down, as with the X11 grabs.
      if (pressed)
        self->held_.insert(id);
      else if (self->held_.erase(id) == 0)
        return;
      handler = it->second.handler;
    }
    if (handler) handler(pressed);
  }

  static void on_closed(GDBusConnection *, const gchar *, const gchar *path, const gchar *,
                        const gchar *, GVariant *, gpointer data) {
    auto *self = static_cast<PortalRegistrar *>(data);
    {
      std::lock_guard lock(self->lock_);
      if (self->session_ != path) return;
      self->session_.clear();
    }
    logger.warn("shortcuts: the desktop closed the shortcut session");
    self->release_held();
  }

  PortalShortcutOptions options_;
  GDBusConnection *bus_ = nullptr;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  std::thread thread_;
  guint activated_ = 0, deactivated_ = 0, closed_ = 0;

  std::mutex bind_lock_;  // one registration at a time; taken before `lock_`
  std::string abandoned_; // under bind_lock_: why the portal is given up
  mutable std::mutex lock_;
  std::condition_variable answered_;
  std::map<std::string, RequestEnd> responses_; // by request path
  std::string session_;                         // the session whose keys count
  std::map<std::string, Entry> shortcuts_;      // by accelerator, which is also the portal's id
  std::set<std::string> held_;
  std::vector<BoundShortcut> bound_;
};

} // namespace

Result<std::string> portal_trigger(std::string_view accelerator) {
  TRY(parsed, parse_accelerator(accelerator));
  std::string out;
  for (const auto &[mask, name] : {std::pair{ControlMask, "CTRL"}, std::pair{Mod1Mask, "ALT"},
                                   std::pair{ShiftMask, "SHIFT"}, std::pair{Mod4Mask, "LOGO"}})
    if (parsed.modifiers & mask) out += fmt::format("{}+", name);
  const char *key = XKeysymToString(parsed.keysym);
  if (key == nullptr)
    return fail("Couldn't recognize \"{}\" as a valid key for hotkey", accelerator);
  return out + key;
}

Result<std::shared_ptr<PortalShortcuts>> make_portal_registrar(PortalShortcutOptions options) {
  TRY(bus, open_portal_bus(options.bus_address));
  auto registrar = std::make_shared<PortalRegistrar>(std::move(options), bus);
  TRY_VOID(registrar->open());
  return std::shared_ptr<PortalShortcuts>(std::move(registrar));
}

} // namespace tessaly::platform::linux_backend
