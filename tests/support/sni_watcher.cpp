// The watcher double's bus work all happens on its own thread and main context: the exported
// watcher object, and the calls that read the item back.
#include "tests/support/sni_watcher.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>

namespace tessaly::testing {
namespace {

// Plays both the watcher an item registers with and the panel that reads it. start() launches a
// thread on which run() connects, exports the object, claims the name and reports through `ready`
// before it enters the loop. on_method stores where the item lives; read_status, read_menu and
// click then post closures with on_thread, which reach that address through call() and fulfil a
// promise. Until an item has registered, those futures yield an error. The mutex guards the item's
// address, which the test's thread reads as well.
constexpr const char *kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Consumes the error, so the caller must not touch it afterwards; null gives a general text.
std::string error_text(GError *error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

// Turns one (id, properties, children) node into an item and calls itself for each child, so the
// result copies the whole tree and holds nothing of the GVariant.
PanelMenuItem read_layout(GVariant *node) {
  PanelMenuItem item;
  gint32 id = 0;
  GVariant *props = nullptr, *children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  item.id = id;
  // A node may leave out properties that have their default value: without "type" it stays
  // "standard", and without "enabled" it keeps the struct's true.
  item.type = "standard";
  GVariantIter it;
  const char *key = nullptr;
  GVariant *value = nullptr;
  g_variant_iter_init(&it, props);
  // The key is borrowed but the value is a new reference on each step, so it is released at the
  // end of the body.
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    const std::string_view k = key;
    if (k == "label") {
      // The panel takes "_" for the mnemonic mark and "__" for a "_".
      const std::string raw = g_variant_get_string(value, nullptr);
      // "_Open__file" becomes "Open_file": the first mark is dropped, and the pair adds one "_"
      // while the extra ++i steps over its second half. A single "_" at the end is dropped too.
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '_') {
          if (i + 1 < raw.size() && raw[i + 1] == '_') item.label += '_', ++i;
          continue;
        }
        item.label += raw[i];
      }
    } else if (k == "enabled") {
      item.enabled = g_variant_get_boolean(value);
    } else if (k == "type") {
      item.type = g_variant_get_string(value, nullptr);
    } else if (k == "toggle-type") {
      item.toggle_type = g_variant_get_string(value, nullptr);
    } else if (k == "toggle-state") {
      item.toggle_state = g_variant_get_int32(value);
    }
    g_variant_unref(value);
  }
  g_variant_iter_init(&it, children);
  GVariant *child = nullptr;
  while ((child = g_variant_iter_next_value(&it))) {
    // Children are an array of variants, so each must be unwrapped before it has the node shape
    // read_layout expects.
    GVariant *inner = g_variant_get_variant(child);
    item.children.push_back(read_layout(inner));
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return item;
}

} // namespace

struct StatusNotifierWatcherDouble::Impl {
  GMainContext *context = g_main_context_new();
  GMainLoop *loop = g_main_loop_new(context, FALSE);
  // Created, used and closed on the double's thread; it stays null when there is no session bus.
  GDBusConnection *bus = nullptr;
  guint owner = 0, object = 0;
  GDBusNodeInfo *info = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::string item_service, item_path;
  // Set once by run(), with success or the reason for failure; start() blocks on it.
  std::promise<Status> ready;

  // Quitting the loop lets run() fall through to its own cleanup of the bus. The join must come
  // before the unrefs, because run() uses the loop and context until it returns.
  ~Impl() {
    g_main_loop_quit(loop);
    if (thread.joinable()) thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs `work` on the double's thread.
  template <class F> void on_thread(F work) {
    // The closure is moved to the heap because it runs after this call has returned. The destroy
    // callback frees it, and G_SOURCE_REMOVE makes it run only once.
    auto *heap = new F(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<F *>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<F *>(data); });
  }

  // Calls a method on the registered item and blocks the double's thread for up to 5000 ms. An
  // empty `path` means the item's own object; the menu calls pass theirs. The caller owns the
  // reply, and a null `reply_type` accepts a reply of any shape.
  Result<GVariant *> call(const char *interface, const char *method, GVariant *args,
                          const char *reply_type, const std::string &path = {}) {
    std::string service, object_path;
    {
      // The address is copied so that the lock is not held during the call, and registered_item()
      // never waits on a slow item.
      std::lock_guard lock(mutex);
      service = item_service;
      object_path = path.empty() ? item_path : path;
    }
    if (service.empty()) return fail("no item has registered");
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, service.c_str(), object_path.c_str(), interface, method,
                                    args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return fail("{}", error_text(error));
    return reply;
  }

  // Get returns its value wrapped in a variant; this unwraps it and passes ownership of the inner
  // value to the caller.
  Result<GVariant *> item_property(const char *name) {
    auto reply = call("org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return reply;
    GVariant *value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    g_variant_unref(*reply);
    return value;
  }

  // The menu is a separate object whose path the item publishes, so it is asked for before each
  // menu call.
  Result<std::string> menu_path() {
    auto menu = item_property("Menu");
    if (!menu) return tl::unexpected(menu.error());
    std::string path = g_variant_get_string(*menu, nullptr);
    g_variant_unref(*menu);
    return path;
  }

  // Keeps one item: a later registration replaces the earlier one. A host registration changes
  // nothing and gets the same empty reply.
  static void on_method(GDBusConnection *, const char *sender, const char *, const char *,
                        const char *method, GVariant *args, GDBusMethodInvocation *invocation,
                        gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char *arg = nullptr;
      g_variant_get(args, "(&s)", &arg);
      std::lock_guard lock(self->mutex);
      // The argument is the item's object path, or its bus name with the usual path.
      if (arg[0] == '/') {
        // Sender ":1.7" with "/org/x/Item" is stored as that pair, while the argument "org.x.Item"
        // is stored with "/StatusNotifierItem".
        self->item_service = sender;
        self->item_path = arg;
      } else {
        self->item_service = arg;
        self->item_path = "/StatusNotifierItem";
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant *on_property(GDBusConnection *, const char *, const char *, const char *,
                               const char *name, GError **, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    const std::string_view n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    // What remains is RegisteredStatusNotifierItems: an empty list, or one entry that joins name
    // and path, such as ":1.7/org/x/Item".
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex);
    if (!self->item_service.empty())
      g_variant_builder_add(&items, "s", (self->item_service + self->item_path).c_str());
    return g_variant_builder_end(&items);
  }

  void run() {
    // This must come before the connection and the registration, since GDBus delivers method calls
    // to the context that is the thread's default at that time. Both ways out of run() pop it
    // again.
    g_main_context_push_thread_default(context);
    GError *error = nullptr;
    char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
      // start() returns this error and drops the Impl, whose destructor joins the thread that ends
      // here.
      ready.set_value(fail("no session bus: {}", error_text(error)));
      g_main_context_pop_thread_default(context);
      return;
    }
    info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    // Exported before the name is requested, so an item that sees the name can register at once.
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                               &vtable, this, nullptr, &error);
    GVariant *owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Stays 0 when the call itself fails, so the single test against 1 covers both a failed call
    // and a refused name.
    guint32 result = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &result);
      g_variant_unref(owned);
    }
    if (result != 1)
      ready.set_value(
          fail("the watcher name is not ours: {}", owned ? "taken" : error_text(error)));
    else
      ready.set_value({});
    // Serves registrations and posted closures until ~Impl quits the loop; the cleanup below then
    // runs on the thread that made the connection.
    g_main_loop_run(loop);
    if (object) g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }
};

// The future is taken before the thread starts, and the thread gets a raw pointer because the
// unique_ptr is moved on afterwards. On success the name is already owned, so the program under
// test can register as soon as this returns.
Result<std::unique_ptr<StatusNotifierWatcherDouble>> StatusNotifierWatcherDouble::start() {
  auto impl = std::make_unique<Impl>();
  auto started = impl->ready.get_future();
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  if (auto ok = started.get(); !ok) return tl::unexpected(ok.error());
  return std::unique_ptr<StatusNotifierWatcherDouble>(
      new StatusNotifierWatcherDouble(std::move(impl)));
}

StatusNotifierWatcherDouble::StatusNotifierWatcherDouble(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
StatusNotifierWatcherDouble::~StatusNotifierWatcherDouble() = default;

std::string StatusNotifierWatcherDouble::registered_item() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->item_service.empty() ? "" : impl_->item_service + impl_->item_path;
}

// Returns at once and leaves the blocking call to the double's thread, so the test can keep its
// own loop running to let the item reply. The shared promise outlives this function, and both
// paths through the closure set it.
std::future<Result<std::string>> StatusNotifierWatcherDouble::read_status() {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  impl_->on_thread([impl = impl_.get(), promise] {
    auto status = impl->item_property("Status");
    if (!status) {
      promise->set_value(tl::unexpected(status.error()));
      return;
    }
    promise->set_value(std::string(g_variant_get_string(*status, nullptr)));
    g_variant_unref(*status);
  });
  return answer;
}

// Makes two round trips in one closure, first for the menu's path and then for its layout; a
// failure in either ends up in the future.
std::future<Result<PanelMenuItem>> StatusNotifierWatcherDouble::read_menu() {
  auto promise = std::make_shared<std::promise<Result<PanelMenuItem>>>();
  auto answer = promise->get_future();
  impl_->on_thread([impl = impl_.get(), promise] {
    auto path = impl->menu_path();
    if (!path) {
      promise->set_value(tl::unexpected(path.error()));
      return;
    }
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    // Asks for the root item 0, with -1 for unlimited depth and an empty name list for all
    // properties.
    auto layout = impl->call("com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(iias)", 0, -1, &names), "(u(ia{sv}av))", *path);
    if (!layout) {
      promise->set_value(tl::unexpected(layout.error()));
      return;
    }
    guint32 revision = 0;
    GVariant *root = nullptr;
    // The "@" gives a separate reference to the root node, so it is released as well as the reply.
    g_variant_get(*layout, "(u@(ia{sv}av))", &revision, &root);
    promise->set_value(read_layout(root));
    g_variant_unref(root);
    g_variant_unref(*layout);
  });
  return answer;
}

std::future<Status> StatusNotifierWatcherDouble::click(int id) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto answer = promise->get_future();
  impl_->on_thread([impl = impl_.get(), promise, id] {
    auto path = impl->menu_path();
    if (!path) {
      promise->set_value(tl::unexpected(path.error()));
      return;
    }
    // The reply is awaited even though its content is ignored, so the future is ready only after
    // the item has answered the event, and an error reply becomes a failed Status.
    auto sent = impl->call("com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                           nullptr, *path);
    if (!sent) {
      promise->set_value(tl::unexpected(sent.error()));
      return;
    }
    g_variant_unref(*sent);
    promise->set_value({});
  });
  return answer;
}

// Tests the given item before its children and returns the first match, or null. The pointer leads
// into `menu`, so it is valid only while that tree lives unchanged.
const PanelMenuItem *find_label(const PanelMenuItem &menu, std::string_view label) {
  if (menu.label == label) return &menu;
  for (const PanelMenuItem &child : menu.children)
    if (const PanelMenuItem *found = find_label(child, label)) return found;
  return nullptr;
}

// Same walk and same pointer lifetime as find_label; an empty prefix matches the root itself.
const PanelMenuItem *find_prefix(const PanelMenuItem &menu, std::string_view prefix) {
  if (menu.label.starts_with(prefix)) return &menu;
  for (const PanelMenuItem &child : menu.children)
    if (const PanelMenuItem *found = find_prefix(child, prefix)) return found;
  return nullptr;
}

} // namespace tessaly::testing
