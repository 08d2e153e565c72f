// A connection of our own to the accessibility bus and the few AT-SPI2 calls the readers of
// other programs' elements make on it (the focused element, a window's element tree). The
// protocol is spoken over GDBus, not through libatspi: libatspi's one connection per process is
// the one GTK's accessibility bridge shares and GTK's loop dispatches, so a call made on it
// from another thread would dispatch the calls that come in meanwhile on that thread. On a
// connection that nothing else dispatches, a question to one of our own windows goes over the
// bus and is answered on GTK's thread, as any other program's windows answer on theirs.
// A `Bus` is used by one thread at a time; every call into a program is bounded by 1 s.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::platform::linux_backend::atspi {

inline constexpr int kCallTimeoutMs = 1000;

inline constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char *kRegistry = "org.a11y.atspi.Registry";
inline constexpr const char *kRootPath = "/org/a11y/atspi/accessible/root";

// The protocol's numbers: positions in AT-SPI's list of states.
inline constexpr unsigned kStateActive = 1;
inline constexpr unsigned kStateEditable = 7;
inline constexpr unsigned kStateEnabled = 8;
inline constexpr unsigned kStateFocused = 12;

// An accessible object: the bus name of its program and its object path.
struct Node {
  std::string bus;
  std::string path;
  explicit operator bool() const { return !bus.empty(); }
  bool operator==(const Node &) const = default;
};

// The desktop: the registry's root, whose children are the applications.
inline Node desktop() {
  return {kRegistry, kRootPath};
}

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
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply() {
    if (v_) g_variant_unref(v_);
  }
  explicit operator bool() const { return v_ != nullptr; }
  GVariant *get() const { return v_; }

private:
  GVariant *v_ = nullptr;
};

// The state set of an element as AT-SPI sends it: bit words.
struct States {
  std::vector<std::uint32_t> words;
  bool has(unsigned state) const {
    return state / 32 < words.size() && (words[state / 32] & (1u << (state % 32))) != 0;
  }
};

// The two-element "(so)" reference, none for the protocol's null object.
Node node_of(GVariant *reference);
// The bodies of the replies to GetState "(au)" and GetChildren "(a(so))".
States states_of(GVariant *reply);
std::vector<Node> nodes_of(GVariant *reply);

class Bus {
public:
  // `area` begins the log lines about the bus ("focus", "ui tree").
  explicit Bus(std::string_view area);
  ~Bus();
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;

  // Opened on first need, and again once it closed; none without a bus (tried again after a
  // few seconds, not on every call).
  GDBusConnection *connection();

  // Takes `args` (a floating value, or none); none when the call fails or times out. With
  // `failed_unknown` set, it tells whether the program answered that it has no such method or
  // property (as against a time-out or a closed bus).
  Reply call(const Node &node, const char *interface, const char *method, GVariant *args,
             const GVariantType *reply_type, bool *failed_unknown = nullptr);

  std::optional<int> int_property(const Node &node, const char *interface, const char *name);
  std::optional<States> states(const Node &node);
  bool has_state(const Node &node, unsigned state);
  std::optional<std::uint32_t> role(const Node &node);
  int child_count(const Node &node);
  Node child(const Node &node, int i);
  // Every child at once; none when the call fails.
  std::optional<std::vector<Node>> children(const Node &node);

private:
  std::string area_;
  GDBusConnection *bus_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> tried_at_;
};

} // namespace tessaly::platform::linux_backend::atspi
