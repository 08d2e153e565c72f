// The remote-input service stand-in: see remote_desktop_double.h.
#include "tests/support/remote_desktop_double.h"

#include <fmt/format.h>

namespace tessaly::testing {
namespace {

// Plays the portal's side of a remote-input session and keeps a record for the test. serve()
// registers the desktop object and takes the bus name; from then on on_call() handles the calls to
// the desktop and to the session objects. CreateSession, SelectDevices and Start record themselves
// and finish in answer_request(), which replies with a request path and then signals the result on
// it. Key events are checked against `open_session_`, so just the newest session can be open.
// Records and session state are kept under `lock_`, and the test gets copies.
constexpr const char *kIntrospection =
    "<node>"
    "<interface name='org.freedesktop.portal.RemoteDesktop'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='SelectDevices'><arg type='o' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='NotifyKeyboardKeysym'><arg type='o' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='in'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Session'><method name='Close'/></interface>"
    "</node>";

constexpr const char *kDesktopPath = "/org/freedesktop/portal/desktop";

// "&s" only borrows the text from `options`; returning a std::string copies it, so it outlives the
// variant. A missing key or a value of another type gives an empty string.
std::string lookup_string(GVariant *options, const char *key) {
  const gchar *value = nullptr;
  if (options && g_variant_lookup(options, key, "&s", &value) && value) return value;
  return {};
}

} // namespace

RemoteDesktopDouble::RemoteDesktopDouble(RemoteDesktopScript script)
    : script_(std::move(script)),
      service_(session_bus_address(), [this](GDBusConnection *bus) { return serve(bus); }) {}

std::vector<std::string> RemoteDesktopDouble::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<RecordedKey> RemoteDesktopDouble::keys() const {
  std::lock_guard guard(lock_);
  return keys_;
}

int RemoteDesktopDouble::sessions_made() const {
  std::lock_guard guard(lock_);
  return sessions_;
}

void RemoteDesktopDouble::record(std::string request) {
  std::lock_guard guard(lock_);
  requests_.push_back(std::move(request));
}

// The object is registered before the name is taken, so a client that sees the name finds the
// object there. False means the description, the registration or the name failed.
bool RemoteDesktopDouble::serve(GDBusConnection *bus) {
  // Kept for the object's life, because CreateSession registers sessions from interfaces[1] later.
  // The order of the interfaces in the XML therefore matters: 0 is RemoteDesktop, 1 is Session.
  nodes_.reset(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  if (!nodes_) return false;
  static const GDBusInterfaceVTable vtable = {
      &RemoteDesktopDouble::on_call,
      [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GError **,
         gpointer data) -> GVariant * {
        return g_variant_new_uint32(static_cast<RemoteDesktopDouble *>(data)->script_.version);
      },
      nullptr,
      {}};
  if (g_dbus_connection_register_object(bus, kDesktopPath, nodes_->interfaces[0], &vtable, this,
                                        nullptr, nullptr) == 0)
    return false;
  return own_bus_name(bus, "org.freedesktop.portal.Desktop");
}

// Takes over `results`, a floating variant, while `options` stays the caller's to release. The
// method reply goes first and carries the request path; the Response signal follows on that path,
// to the calling client alone.
void RemoteDesktopDouble::answer_request(GDBusConnection *bus, const gchar *sender,
                                         const std::string &method, GVariant *options,
                                         GDBusMethodInvocation *invocation, GVariant *results) {
  const std::string path = portal_handle_path(sender, "request", options, "handle_token");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  // The client has its request path but no Response will follow. No signal takes the floating
  // `results` here, so it is sunk and released by hand.
  if (method == script_.never_answers) {
    g_variant_unref(g_variant_ref_sink(results));
    return;
  }
  // The scripted response applies to Start; the other methods report 0.
  const std::uint32_t response = method == "Start" ? script_.start_response : 0u;
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", response, results), nullptr);
}

// The path is compared, so a late Close for an older session leaves a newer one open.
void RemoteDesktopDouble::close_session(const std::string &path) {
  std::lock_guard guard(lock_);
  if (open_session_ == path) open_session_.clear();
}

// Serves both vtables and tells calls apart by method name. GDBus itself refuses methods and
// argument types that the XML does not declare, so whatever is not matched above the end must be
// NotifyKeyboardKeysym.
void RemoteDesktopDouble::on_call(GDBusConnection *bus, const gchar *sender, const gchar *path,
                                  const gchar *interface, const gchar *method_name,
                                  GVariant *parameters, GDBusMethodInvocation *invocation,
                                  gpointer data) {
  auto *self = static_cast<RemoteDesktopDouble *>(data);
  const std::string method = method_name;
  (void)interface;
  GVariantBuilder results;
  // Every path has to finish the builder: the request methods end it, Close and key events clear
  // it.
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);

  if (method == "Close") {
    self->record("Close");
    self->close_session(path);
    g_variant_builder_clear(&results);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (method == "CreateSession") {
    GVariant *options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    const std::string session =
        portal_handle_path(sender, "session", options, "session_handle_token");
    {
      // Pushes to `requests_` directly, since record() would lock the same non-recursive mutex
      // again. The block ends before the answer is sent.
      std::lock_guard guard(self->lock_);
      self->requests_.push_back("CreateSession");
      ++self->sessions_;
      self->keys_in_session_ = 0;
      self->open_session_ = session;
    }
    static const GDBusInterfaceVTable session_vtable = {
        &RemoteDesktopDouble::on_call, nullptr, nullptr, {}};
    // Registered before the answer goes out, so the session object exists by the time the client
    // learns its path.
    g_dbus_connection_register_object(bus, session.c_str(), self->nodes_->interfaces[1],
                                      &session_vtable, self, nullptr, nullptr);
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(session.c_str()));
    self->answer_request(bus, sender, method, options, invocation, g_variant_builder_end(&results));
    g_variant_unref(options);
    return;
  }
  if (method == "SelectDevices") {
    const gchar *session = nullptr;
    GVariant *options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &session, &options);
    // Options that are absent or of another type are left out, and the order is fixed whatever
    // order the client sent. With types 1 and persist_mode 2 the line is "SelectDevices types=1
    // persist_mode=2".
    std::string line = "SelectDevices";
    guint32 number = 0;
    if (g_variant_lookup(options, "types", "u", &number)) line += fmt::format(" types={}", number);
    if (g_variant_lookup(options, "persist_mode", "u", &number))
      line += fmt::format(" persist_mode={}", number);
    if (const auto token = lookup_string(options, "restore_token"); !token.empty())
      line += " restore_token=" + token;
    self->record(line);
    self->answer_request(bus, sender, method, options, invocation, g_variant_builder_end(&results));
    g_variant_unref(options);
    return;
  }
  if (method == "Start") {
    const gchar *session = nullptr;
    const gchar *parent = nullptr;
    GVariant *options = nullptr;
    g_variant_get(parameters, "(&o&s@a{sv})", &session, &parent, &options);
    self->record("Start");
    g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
    // With an empty script token the key is missing from the results, not present with an empty
    // value.
    if (!self->script_.restore_token.empty())
      g_variant_builder_add(&results, "{sv}", "restore_token",
                            g_variant_new_string(self->script_.restore_token.c_str()));
    self->answer_request(bus, sender, method, options, invocation, g_variant_builder_end(&results));
    g_variant_unref(options);
    return;
  }
  g_variant_builder_clear(&results);
  // NotifyKeyboardKeysym.
  const gchar *session = nullptr;
  GVariant *options = nullptr;
  gint32 symbol = 0;
  guint32 state = 0;
  g_variant_get(parameters, "(&o@a{sv}iu)", &session, &options, &symbol, &state);
  g_variant_unref(options);
  bool accepted = false;
  bool close_now = false;
  {
    std::lock_guard guard(self->lock_);
    // Without an open session, or with another session's path, the key is refused but still
    // recorded, so a test can see what was sent too late.
    accepted = !self->open_session_.empty() && self->open_session_ == session;
    self->keys_.push_back({static_cast<std::uint32_t>(symbol), state == 1, accepted});
    // Accepted events of the first session alone are counted, presses and releases alike. With
    // close_after_keys 3, the third is accepted and closes the session, and a fourth is refused.
    // The count is raised before the comparison, so it starts at 1 and a setting of 0 never
    // matches.
    if (accepted && self->sessions_ == 1 &&
        ++self->keys_in_session_ == self->script_.close_after_keys) {
      close_now = true;
      self->open_session_.clear();
    }
  }
  if (!accepted) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "Session is not open");
    return;
  }
  // The signal goes out before the reply, as a portal whose session ended under a call does.
  if (close_now)
    g_dbus_connection_emit_signal(bus, sender, session, "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(a{sv})", nullptr), nullptr);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

} // namespace tessaly::testing
