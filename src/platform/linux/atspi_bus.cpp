// The accessibility bus connection and its calls: see atspi_bus.h.
#include "src/platform/linux/atspi_bus.h"

#include "src/common/log.h"

#include <algorithm>
#include <cstdlib>

namespace tessaly::platform::linux_backend::atspi {
namespace {

// Queries accessible objects over a private D-Bus connection and turns the GVariant replies into
// plain nodes, states and numbers. The query methods of Bus go through call(), which gets the
// connection from connection(); that opens it on first need and replaces it once it has closed.
// Calls are synchronous, so the calling thread waits for the answer or the timeout. Failures come
// back as an empty Reply, nullopt, an empty Node, false or zero, and the node_of, states_of and
// nodes_of helpers copy what they need before the reply is released.
constexpr Logger logger{"brevant_desktop"};

// Shortest time between two attempts to connect, so that a run of queries on a desktop without the
// bus does not repeat the blocking lookup each time.
constexpr std::chrono::seconds kReconnectAfter{5};
constexpr std::string_view kNullPath = "/org/a11y/atspi/null";

// The address of the accessibility bus: the environment's, else what the session bus's
// launcher answers.
std::optional<std::string> accessibility_bus_address(std::string_view area) {
  // A variable that is set but empty counts as unset.
  if (const char *given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) return given;
  GError *error = nullptr;
  GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    logger.debug("{}: no session bus: {}", area, error ? error->message : "unknown");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant *reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) {
    logger.debug("{}: no accessibility bus: {}", area, error ? error->message : "unknown");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  const gchar *address = nullptr;
  // "&s" borrows the string from the reply, so it is copied into `out` before the reply is
  // released.
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = address;
  g_variant_unref(reply);
  return out;
}

// Tells a peer that lacks the member from one that timed out or went away. INVALID_ARGS belongs
// here because GDBus services answer a Get for a property they lack with it.
bool is_unknown_member(const GError *error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
}

} // namespace

Node node_of(GVariant *reference) {
  const gchar *bus = nullptr;
  const gchar *path = nullptr;
  g_variant_get(reference, "(&s&o)", &bus, &path);
  // AT-SPI writes "no object" as the null path; that and an empty bus name both become the empty
  // Node, which tests false.
  if (!bus || !*bus || !path || std::string_view(path) == kNullPath) return {};
  return {bus, path};
}

States states_of(GVariant *reply) {
  GVariant *words = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  const auto *bits =
      static_cast<const guint32 *>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
  States out;
  // `bits` points into `words`, so the copy has to come before the unref.
  out.words.assign(bits, bits + n);
  g_variant_unref(words);
  return out;
}

std::vector<Node> nodes_of(GVariant *reply) {
  GVariant *list = g_variant_get_child_value(reply, 0);
  std::vector<Node> out;
  const gsize n = g_variant_n_children(list);
  out.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    GVariant *reference = g_variant_get_child_value(list, i);
    // Null references are dropped, so the result can be shorter than the reply and a position in
    // it need not be the child's index.
    if (Node c = node_of(reference)) out.push_back(std::move(c));
    g_variant_unref(reference);
  }
  g_variant_unref(list);
  return out;
}

Bus::Bus(std::string_view area) : area_(area) {}

Bus::~Bus() {
  if (bus_) g_object_unref(bus_);
}

GDBusConnection *Bus::connection() {
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
  if (bus_) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  // The time is noted before the attempt and kept after a success too: a connection opened at 0 s
  // that closes at 2 s is not replaced until 5 s, and calls in between get nullptr.
  if (tried_at_ && now - *tried_at_ < kReconnectAfter) return nullptr;
  tried_at_ = now;
  const auto address = accessibility_bus_address(area_);
  if (!address) return nullptr;
  GError *error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) {
    logger.warn("{}: the accessibility bus cannot be reached: {}", area_,
                error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  return bus_;
}

Reply Bus::call(const Node &node, const char *interface, const char *method, GVariant *args,
                const GVariantType *reply_type, bool *failed_unknown) {
  if (failed_unknown) *failed_unknown = false;
  GDBusConnection *bus = node ? connection() : nullptr;
  if (bus == nullptr) {
    // `args` usually arrives floating and the D-Bus call would have consumed it; with no call
    // made, it is sunk and released here so it does not leak.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return {};
  }
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(bus, node.bus.c_str(), node.path.c_str(), interface,
                                                method, args, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  if (error) {
    // Stays false when there was no connection or the node was empty, so true means the peer
    // itself answered that it lacks the member.
    if (failed_unknown) *failed_unknown = is_unknown_member(error);
    g_error_free(error);
  }
  return Reply(reply);
}

std::optional<int> Bus::int_property(const Node &node, const char *interface, const char *name) {
  Reply reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"));
  if (!reply) return std::nullopt;
  GVariant *value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  std::optional<int> out;
  // A property of another type gives nullopt rather than a converted value.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(value);
  g_variant_unref(value);
  return out;
}

std::optional<States> Bus::states(const Node &node) {
  Reply reply = call(node, kAccessible, "GetState", nullptr, G_VARIANT_TYPE("(au)"));
  if (!reply) return std::nullopt;
  return states_of(reply.get());
}

bool Bus::has_state(const Node &node, unsigned state) {
  const auto read = states(node);
  // False also when the states could not be read; use states() to tell the two apart.
  return read && read->has(state);
}

std::optional<std::uint32_t> Bus::role(const Node &node) {
  Reply reply = call(node, kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
  if (!reply) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.get(), "(u)", &role);
  return role;
}

int Bus::child_count(const Node &node) {
  // A failed read and a negative count both become 0, so a loop up to the count is simply skipped.
  return std::max(0, int_property(node, kAccessible, "ChildCount").value_or(0));
}

Node Bus::child(const Node &node, int i) {
  Reply reply =
      call(node, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), G_VARIANT_TYPE("((so))"));
  if (!reply) return {};
  GVariant *reference = g_variant_get_child_value(reply.get(), 0);
  Node out = node_of(reference);
  g_variant_unref(reference);
  return out;
}

std::optional<std::vector<Node>> Bus::children(const Node &node) {
  Reply reply = call(node, kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"));
  // Nullopt means the call failed; an object without children gives an empty list.
  if (!reply) return std::nullopt;
  return nodes_of(reply.get());
}

} // namespace tessaly::platform::linux_backend::atspi
