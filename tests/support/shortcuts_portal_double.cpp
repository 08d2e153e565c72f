// The GlobalShortcuts portal stand-in: see shortcuts_portal_double.h. Request and session
// paths follow the portal's rule (the caller's bus name and its token), so a client that
// subscribes to its Response before calling gets it.
#include "tests/support/shortcuts_portal_double.h"

#include "tests/support/bus_service.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <stdexcept>

namespace tessaly::testing {
namespace {

// Serves a fake GlobalShortcuts object through GDBus and keeps what the client asked for. A call
// enters on_call, which records it, then opens a session or binds shortcuts and hands over to
// answer; that returns the request path first and sends the Response signal after it. Signals the
// test asks for go out through emit_key and close_session, which address the client and session
// that on_call saved, so a BindShortcuts must have been answered before they mean anything. lock_
// guards this shared record, because calls arrive on the bus service's thread while the test reads
// from its own.
constexpr const char *kPath = "/org/freedesktop/portal/desktop";

// The order of the interfaces matters: serve registers interfaces[0] and CreateSession registers
// interfaces[1]. GDBus also checks incoming arguments against these signatures, so on_call can
// unpack them without testing their types.
constexpr const char *kIntrospection =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/>"
    "<arg type='a(sa{sv})' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/></interface>"
    "<interface name='org.freedesktop.portal.Session'><method name='Close'/></interface>"
    "</node>";

// A string option; empty when it is not there.
std::string string_option(GVariant *options, const char *key) {
  // The lookup leaves this default in place when the key is missing or its value is not a string.
  // "&s" borrows the text from `options`, so the returned std::string is a copy that outlives it.
  const gchar *value = "";
  if (options) g_variant_lookup(options, key, "&s", &value);
  return value;
}

} // namespace

PrivateBus::PrivateBus() {
  // Ended with the test process even when that one crashes, and writing nothing to the test's
  // own output, so an abandoned daemon never holds the test runner's pipe open.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "dbus-daemon", "--session",
                               "--nofork", "--print-address=1"},
      ChildLaunch{.errors = "/dev/null"});
  // --print-address=1 sends the address to the daemon's standard output, so it is the first line
  // read. No line, or an empty one, throws, so a constructed PrivateBus has a non-empty address.
  auto line = daemon_->read_line(10000);
  if (!line || line->empty()) throw std::runtime_error("dbus-daemon gave no address");
  address_ = *line;
}

// Holds the recorded state and serves as the user data of both registered objects, so it must stay
// at one address while service_ lives.
struct ShortcutsPortalDouble::Impl {
  using Reply = ShortcutsPortalDouble::Reply;
  explicit Impl(Behaviour b) : behaviour_(std::move(b)) {}
  bool serve(GDBusConnection *bus);
  void emit_key(const char *signal, const std::string &id);
  void close_session();
  static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path,
                      const gchar *interface, const gchar *method, GVariant *parameters,
                      GDBusMethodInvocation *invocation, gpointer data);
  static GVariant *on_property(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                               const gchar *, GError **, gpointer);
  void answer(GDBusConnection *bus, const gchar *sender, GVariant *options, Reply reply,
              GVariant *results, GDBusMethodInvocation *invocation);

  Behaviour behaviour_;
  mutable std::mutex lock_;
  std::vector<Request> requests_;
  std::vector<Offered> offered_;
  // Set only by a BindShortcuts whose reply is Answer. After Cancel or Never it keeps the value it
  // had, which is empty if no bind was ever answered.
  std::string bound_session_;
  // Bus name of whoever made the latest call of any kind, Close included; signals are sent to this
  // name alone.
  std::string client_;
  // Borrowed from the bus service: serve stores it without taking a reference.
  GDBusConnection *bus_ = nullptr;
  // Last: it answers calls into the members above until it is gone.
  std::unique_ptr<BusService> service_;
};

ShortcutsPortalDouble::ShortcutsPortalDouble(const std::string &address, Behaviour behaviour)
    : impl_(std::make_unique<Impl>(std::move(behaviour))) {
  // The callback captures the raw Impl because serve fills its members; the Impl therefore has to
  // exist before the service is created.
  Impl *impl = impl_.get();
  impl->service_ = std::make_unique<BusService>(
      address, [impl](GDBusConnection *bus) { return impl->serve(bus); });
}

ShortcutsPortalDouble::~ShortcutsPortalDouble() = default;

bool ShortcutsPortalDouble::ok() const {
  return impl_->service_->ok();
}
void ShortcutsPortalDouble::press(const std::string &id) {
  impl_->emit_key("Activated", id);
}
void ShortcutsPortalDouble::release(const std::string &id) {
  impl_->emit_key("Deactivated", id);
}
void ShortcutsPortalDouble::close_session() {
  impl_->close_session();
}

// The object is registered before the name is claimed, so a client that sees the name appear
// already finds something at kPath. The result is whether the name was obtained.
bool ShortcutsPortalDouble::Impl::serve(GDBusConnection *bus) {
  bus_ = bus;
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, this, nullptr,
                                    nullptr);
  // The registration keeps its own reference to the interface description, so the node can be
  // released at once.
  g_dbus_node_info_unref(node);
  return own_bus_name(bus, "org.freedesktop.portal.Desktop");
}

GVariant *ShortcutsPortalDouble::Impl::on_property(GDBusConnection *, const gchar *, const gchar *,
                                                   const gchar *, const gchar *, GError **,
                                                   gpointer) {
  // No name check is needed: version is the one property the introspection declares.
  return g_variant_new_uint32(1);
}

// Handles both the portal object and the session objects, and tells them apart by method name
// alone. Arguments that were unpacked with "@" are owned here and released at the end of their
// branch.
void ShortcutsPortalDouble::Impl::on_call(GDBusConnection *bus, const gchar *sender, const gchar *,
                                          const gchar *, const gchar *method, GVariant *parameters,
                                          GDBusMethodInvocation *invocation, gpointer data) {
  auto *self = static_cast<Impl *>(data);
  gchar *printed = g_variant_print(parameters, FALSE);
  {
    // The lock covers only the recording, so no bus traffic happens while the test may be waiting
    // in requests().
    std::lock_guard lock(self->lock_);
    self->requests_.push_back({method, printed});
    self->client_ = sender;
  }
  g_free(printed);
  const std::string name = method;
  if (name == "Close") {
    // Close is recorded and acknowledged with an empty reply; bound_session_ is left as it is.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "CreateSession") {
    GVariant *options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    const std::string session =
        portal_handle_path(sender, "session", options, "session_handle_token");
    // The session object answers Close.
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
    // The session object is in place before answer tells the client its path, so a Close sent
    // straight after the Response finds it.
    g_dbus_connection_register_object(bus, session.c_str(), node->interfaces[1], &vtable, self,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The handle travels as a string value, not as an object path.
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(session.c_str()));
    self->answer(bus, sender, options, self->behaviour_.create, g_variant_builder_end(&results),
                 invocation);
    g_variant_unref(options);
  } else if (name == "BindShortcuts") {
    const gchar *session = nullptr;
    GVariant *shortcuts = nullptr, *options = nullptr;
    // "&o" and "&s" borrow from `parameters`, the "@" forms return references to release below,
    // and the nullptr skips the string argument.
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
    std::vector<Offered> offered;
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar *id = nullptr;
    GVariant *props = nullptr;
    // Every shortcut is recorded as offered, but only those not listed in unbindable go into the
    // reply. With ids "a" and "b" and unbindable {"b"}, last_offered() gives both and the client
    // is told of "a" alone. Each step yields a new reference to props, hence the release inside
    // the loop.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      Offered one{id, string_option(props, "preferred_trigger")};
      g_variant_unref(props);
      const auto &left_out = self->behaviour_.unbindable;
      if (std::find(left_out.begin(), left_out.end(), one.id) == left_out.end()) {
        GVariantBuilder described;
        g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
        // A preferred trigger "CTRL+a" is described as "Press CTRL+a"; without one the text is
        // "Press " and nothing more.
        const std::string keys = "Press " + one.preferred_trigger;
        g_variant_builder_add(&described, "{sv}", "trigger_description",
                              g_variant_new_string(keys.c_str()));
        g_variant_builder_add(&bound, "(sa{sv})", id, &described);
      }
      offered.push_back(std::move(one));
    }
    {
      // The list is replaced whole, so last_offered() never mixes two binds. The session is stored
      // before the Response goes out, so a press made once the client has its answer already has a
      // session to name.
      std::lock_guard lock(self->lock_);
      self->offered_ = std::move(offered);
      if (self->behaviour_.bind == Reply::Answer) self->bound_session_ = session;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    self->answer(bus, sender, options, self->behaviour_.bind, g_variant_builder_end(&results),
                 invocation);
    g_variant_unref(shortcuts);
    g_variant_unref(options);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "not served");
  }
}

// Completes a portal call in its two steps: the method returns the request's path, then Response
// on that path carries the outcome. It takes over `results`, which arrives as a floating
// reference, and finishes the invocation.
void ShortcutsPortalDouble::Impl::answer(GDBusConnection *bus, const gchar *sender,
                                         GVariant *options, Reply reply, GVariant *results,
                                         GDBusMethodInvocation *invocation) {
  const std::string request = portal_handle_path(sender, "request", options, "handle_token");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  // Sinking the reference here lets the final unref free the results in the Never case too, where
  // no signal consumes them.
  g_variant_ref_sink(results);
  // Never leaves the client with a request path and no Response. Answer sends code 0 and Cancel
  // code 1, both with the same results attached.
  if (reply != Reply::Never)
    g_dbus_connection_emit_signal(
        bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
        g_variant_new("(u@a{sv})", reply == Reply::Answer ? 0u : 1u, results), nullptr);
  g_variant_unref(results);
}

std::vector<ShortcutsPortalDouble::Request> ShortcutsPortalDouble::requests() const {
  // The copy is made under the lock, so the caller's list does not change when later calls arrive.
  std::lock_guard lock(impl_->lock_);
  return impl_->requests_;
}

std::vector<ShortcutsPortalDouble::Offered> ShortcutsPortalDouble::last_offered() const {
  std::lock_guard lock(impl_->lock_);
  return impl_->offered_;
}

// Sends the signal to the latest caller only, naming the bound session. The names are copied under
// the lock and the lock is dropped before the bus is used, since the flush may block.
void ShortcutsPortalDouble::Impl::emit_key(const char *signal, const std::string &id) {
  std::string client, session;
  {
    std::lock_guard lock(lock_);
    client = client_;
    session = bound_session_;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(
      bus_, client.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts", signal,
      g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64{0}, &options), nullptr);
  // Waits until the signal has been written out to the bus; it does not wait for the client to
  // handle it.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void ShortcutsPortalDouble::Impl::close_session() {
  std::string client, session;
  {
    std::lock_guard lock(lock_);
    client = client_;
    session = bound_session_;
  }
  // The session's path is the object the signal comes from, so a session must have been bound
  // first. The nullptr stands for an empty a{sv}.
  g_dbus_connection_emit_signal(bus_, client.c_str(), session.c_str(),
                                "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(a{sv})", nullptr), nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

} // namespace tessaly::testing
