// AT-SPI2 focus: see atspi_focus.h. The look-ups speak the accessibility bus's protocol over a
// D-Bus connection of their own (GDBus), not through libatspi. libatspi keeps one connection
// per process, which GTK's accessibility bridge shares and GTK's loop dispatches; a call made
// on it from another thread dispatches the calls that come in meanwhile on that thread, so our
// own windows' accessibility code ran off GTK's thread and a reply could be taken by the wrong
// thread and waited for until the time-out. On a connection of our own that nothing else
// dispatches, a question to one of our own windows goes over the bus to GTK's connection and
// is answered on GTK's thread, as any other program's windows answer on theirs.
#include "src/platform/linux/atspi_focus.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessaly::platform::linux_backend {
namespace {

constexpr Logger logger{"brevant_desktop"};

constexpr int kMaxNodes = 5000;
constexpr int kTimeoutMs = 1000;
constexpr std::chrono::milliseconds kCacheFor{250};
constexpr std::chrono::seconds kReconnectAfter{5};
constexpr int kMaxText = 200000;

constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
constexpr const char *kText = "org.a11y.atspi.Text";
constexpr const char *kRegistry = "org.a11y.atspi.Registry";
constexpr const char *kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char *kNullPath = "/org/a11y/atspi/null";

// The protocol's numbers: positions in AT-SPI's list of states and of roles.
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateEditable = 7;
constexpr unsigned kStateFocused = 12;
constexpr unsigned kRolePasswordText = 40;

// An accessible object: the bus name of its program and its object path.
struct Node {
  std::string bus;
  std::string path;
  explicit operator bool() const { return !bus.empty(); }
};

// An owned reply body.
class Reply {
public:
  Reply() = default;
  explicit Reply(GVariant *v) : v_(v) {}
  Reply(Reply &&o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Reply &operator=(Reply &&o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~Reply() {
    if (v_) g_variant_unref(v_);
  }
  explicit operator bool() const { return v_ != nullptr; }
  GVariant *get() const { return v_; }

private:
  GVariant *v_ = nullptr;
};

// The address of the accessibility bus: the environment's, else what the session bus's
// launcher answers.
std::optional<std::string> accessibility_bus_address() {
  if (const char *given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) return given;
  GError *error = nullptr;
  GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    logger.debug("focus: no session bus: {}", error ? error->message : "unknown");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant *reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) {
    logger.debug("focus: no accessibility bus: {}", error ? error->message : "unknown");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  const gchar *address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = address;
  g_variant_unref(reply);
  return out;
}

class AtspiFocus final : public Focus {
public:
  ~AtspiFocus() override {
    if (bus_) g_object_unref(bus_);
  }

  bool has_element() override {
    std::lock_guard lock(lock_);
    return static_cast<bool>(focused());
  }

  PasswordState password_state() override {
    std::lock_guard lock(lock_);
    return password_state_locked();
  }

  std::optional<FocusedText> read_text() override {
    std::lock_guard lock(lock_);
    if (password_state_locked() != PasswordState::No) return std::nullopt;
    const Node element = focused();
    const auto count = int_property(element, kText, "CharacterCount");
    if (!count || *count < 0 || *count >= kMaxText) return std::nullopt;
    auto text = text_between(element, 0, *count);
    if (!text) return std::nullopt;
    FocusedText read;
    read.text = std::move(*text);
    const auto caret = int_property(element, kText, "CaretOffset");
    const auto selections = selection_count(element);
    read.caret_known = caret && *caret >= 0 && selections && *selections == 0;
    if (read.caret_known)
      read.caret = text::substr_chars(read.text, 0, static_cast<std::size_t>(*caret)).size();
    return read;
  }

  bool select_before_caret(std::string_view wanted) override {
    std::lock_guard lock(lock_);
    if (password_state_locked() != PasswordState::No) return false;
    const Node element = focused();
    const auto caret = int_property(element, kText, "CaretOffset");
    const int n = static_cast<int>(text::char_count(wanted));
    const auto selections = selection_count(element);
    if (!caret || *caret < n || !selections || *selections != 0) return false;
    if (text_between(element, *caret - n, *caret) != wanted) return false;
    Reply added = call(element, kText, "AddSelection", g_variant_new("(ii)", *caret - n, *caret),
                       G_VARIANT_TYPE("(b)"));
    if (!added) return false;
    gboolean ok = FALSE;
    g_variant_get(added.get(), "(b)", &ok);
    return ok != FALSE;
  }

  Selection selection() override {
    std::lock_guard lock(lock_);
    const Node element = focused();
    if (!element) return {};
    std::string joined;
    const int n = selection_count(element).value_or(0);
    for (int i = 0; i < n; ++i) {
      Reply range =
          call(element, kText, "GetSelection", g_variant_new("(i)", i), G_VARIANT_TYPE("(ii)"));
      if (!range) continue;
      gint32 start = 0;
      gint32 end = 0;
      g_variant_get(range.get(), "(ii)", &start, &end);
      if (auto part = text_between(element, start, end))
        joined += text::substr_chars(*part, 0, 8001);
    }
    if (!joined.empty()) return {SelectionKind::Text, std::move(joined)};
    const bool editable = has_state(element, kStateEditable);
    return {editable ? SelectionKind::Empty : SelectionKind::Unreadable, {}};
  }

private:
  // ---- the connection and the calls ----

  // Opened on first need, and again once it closed; none without a bus (tried again after a
  // few seconds, not on every look-up).
  GDBusConnection *connection() {
    if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
    if (bus_) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    if (tried_at_ && now - *tried_at_ < kReconnectAfter) return nullptr;
    tried_at_ = now;
    const auto address = accessibility_bus_address();
    if (!address) return nullptr;
    GError *error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      logger.warn("focus: the accessibility bus cannot be reached: {}",
                  error ? error->message : "unknown");
      if (error) g_error_free(error);
    }
    return bus_;
  }

  // Takes `args` (a floating value, or none); none when the call fails or times out.
  Reply call(const Node &node, const char *interface, const char *method, GVariant *args,
             const GVariantType *reply_type) {
    GDBusConnection *bus = node ? connection() : nullptr;
    if (bus == nullptr) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return {};
    }
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, node.bus.c_str(), node.path.c_str(), interface, method, args, reply_type,
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (error) g_error_free(error);
    return Reply(reply);
  }

  std::optional<int> int_property(const Node &node, const char *interface, const char *name) {
    Reply reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"));
    if (!reply) return std::nullopt;
    GVariant *value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    std::optional<int> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(value);
    g_variant_unref(value);
    return out;
  }

  std::optional<int> selection_count(const Node &node) {
    Reply reply = call(node, kText, "GetNSelections", nullptr, G_VARIANT_TYPE("(i)"));
    if (!reply) return std::nullopt;
    gint32 n = 0;
    g_variant_get(reply.get(), "(i)", &n);
    return n;
  }

  std::optional<std::string> text_between(const Node &node, int from, int to) {
    Reply reply =
        call(node, kText, "GetText", g_variant_new("(ii)", from, to), G_VARIANT_TYPE("(s)"));
    if (!reply) return std::nullopt;
    const gchar *text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text ? text : "");
  }

  bool has_state(const Node &node, unsigned state) {
    Reply reply = call(node, kAccessible, "GetState", nullptr, G_VARIANT_TYPE("(au)"));
    if (!reply) return false;
    GVariant *words = g_variant_get_child_value(reply.get(), 0);
    gsize n = 0;
    const auto *bits =
        static_cast<const guint32 *>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
    const bool on = state / 32 < n && (bits[state / 32] & (1u << (state % 32))) != 0;
    g_variant_unref(words);
    return on;
  }

  int child_count(const Node &node) {
    return std::max(0, int_property(node, kAccessible, "ChildCount").value_or(0));
  }

  Node child(const Node &node, int i) {
    Reply reply = call(node, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i),
                       G_VARIANT_TYPE("((so))"));
    if (!reply) return {};
    const gchar *bus = nullptr;
    const gchar *path = nullptr;
    g_variant_get(reply.get(), "((&s&o))", &bus, &path);
    if (!bus || !*bus || !path || std::string_view(path) == kNullPath) return {};
    return {bus, path};
  }

  // ---- the focused element ----

  PasswordState password_state_locked() {
    const Node element = focused();
    if (!element) return PasswordState::Unknown;
    Reply reply = call(element, kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
    if (!reply) return PasswordState::Unknown;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role == kRolePasswordText ? PasswordState::Yes : PasswordState::No;
  }

  Node focused() {
    const auto now = std::chrono::steady_clock::now();
    if (cached_ && now - cached_at_ < kCacheFor) return cached_;
    Node found = look_up();
    if (found) {
      cached_ = found;
      cached_at_ = now;
    }
    return found;
  }

  // The focused element below `root`, depth first, within the node budget.
  Node find_focused(const Node &root, int &budget) {
    if (--budget < 0) return {};
    if (has_state(root, kStateFocused)) return root;
    const int n = child_count(root);
    for (int i = 0; i < n && budget > 0; ++i) {
      const Node c = child(root, i);
      if (!c) continue;
      if (Node found = find_focused(c, budget)) return found;
    }
    return {};
  }

  Node look_up() {
    const Node desktop{kRegistry, kRootPath};
    int budget = kMaxNodes;
    const int apps = child_count(desktop);
    for (int a = 0; a < apps && budget > 0; ++a) {
      const Node app = child(desktop, a);
      if (!app) continue;
      const int windows = child_count(app);
      for (int w = 0; w < windows && budget > 0; ++w) {
        const Node window = child(app, w);
        if (!window || !has_state(window, kStateActive)) continue;
        if (Node found = find_focused(window, budget)) return found;
      }
    }
    return {};
  }

  std::mutex lock_; // one look-up at a time; guards everything below
  GDBusConnection *bus_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> tried_at_;
  Node cached_;
  std::chrono::steady_clock::time_point cached_at_{};
};

} // namespace

std::shared_ptr<Focus> make_atspi_focus() {
  return std::make_shared<AtspiFocus>();
}

} // namespace tessaly::platform::linux_backend
