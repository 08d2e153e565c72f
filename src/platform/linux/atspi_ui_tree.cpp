// AT-SPI2 element trees: see atspi_ui_tree.h. The application of a window is the registry's
// child whose bus connection belongs to the window's process; the window's element is the
// application's child named like the window (else its only frame). The tree is walked depth
// first from there, the window first. Where the application answers the cache interface, one
// call gives every element's name, description, role and states; else each element costs a
// few calls (its properties, role, states and children), made for many elements at once. Every call
// is bounded by 1 s and the whole walk by kWalkFor, so a program that hangs costs the caller a few
// seconds, not more.
#include "src/platform/linux/atspi_ui_tree.h"

#include "src/common/unicode_text.h"
#include "src/platform/linux/atspi_bus.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

using atspi::Node;
using atspi::Reply;
using Clock = std::chrono::steady_clock;

constexpr auto kWalkFor = std::chrono::seconds(5);
// The caller's wait: the walk's bound and the time a question may wait behind another.
constexpr auto kAnswerWithin = std::chrono::seconds(8);

constexpr const char *kCache = "org.a11y.atspi.Cache";
constexpr const char *kCachePath = "/org/a11y/atspi/cache";
constexpr const char *kDocument = "org.a11y.atspi.Document";

// The protocol's numbers: positions in AT-SPI's list of roles.
constexpr std::uint32_t kRoleCheckMenuItem = 8;
constexpr std::uint32_t kRoleDialog = 16;
constexpr std::uint32_t kRoleFrame = 23;
constexpr std::uint32_t kRoleMenuItem = 35;
constexpr std::uint32_t kRolePushButton = 43;
constexpr std::uint32_t kRoleRadioMenuItem = 45;
constexpr std::uint32_t kRoleToggleButton = 62;
constexpr std::uint32_t kRoleWindow = 69;
constexpr std::uint32_t kRoleDocumentFrame = 82;
constexpr std::uint32_t kRoleDocumentWeb = 95;
constexpr std::uint32_t kRolePushButtonMenu = 129;

std::string role_name(std::uint32_t role) {
  switch (role) {
  case kRoleFrame:
  case kRoleWindow:
  case kRoleDialog: return "AXWindow";
  case kRolePushButton:
  case kRoleToggleButton:
  case kRolePushButtonMenu: return "AXButton";
  case kRoleMenuItem:
  case kRoleCheckMenuItem:
  case kRoleRadioMenuItem: return "AXMenuItem";
  case kRoleDocumentWeb:
  case kRoleDocumentFrame: return "AXWebArea";
  default: return {};
  }
}

std::string string_of(GVariant *value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return {};
  return text::to_valid_utf8(g_variant_get_string(value, nullptr));
}

// What one element is, before it becomes a UiElement, with where its children are.
struct Item {
  std::uint32_t role = 0;
  std::string name;
  std::string description;
  std::string help;
  bool enabled = false;
  int child_count = 0;
  std::optional<std::vector<Node>> children; // none: to be asked for
};

// What one application's cache answers: its elements by object path.
using CachedItems = std::map<std::string, Item>;

struct Request {
  TopWindow window;
  std::size_t max = 0;
  Clock::time_point posted;
  std::promise<std::vector<UiElement>> answer;
};

// Calls made at once and answered in any order: the worker's own main context is iterated
// until every answer (or its time-out) is in. A program answers its calls one after another,
// but the round trips through the bus overlap, which makes a large tree several times faster
// to read than one call after the other.
class Batch {
public:
  Batch(GDBusConnection *bus, GMainContext *context) : bus_(bus), context_(context) {}
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
  ~Batch() { wait(); }

  // `done` gets the reply, or null when the call failed.
  void call(const Node &node, const char *interface, const char *method, GVariant *args,
            const GVariantType *reply_type, std::function<void(GVariant *)> done) {
    auto waiting = std::make_unique<Waiting>(Waiting{this, std::move(done)});
    ++pending_;
    // The answer takes the waiting call back (every call is answered, if only by its time-out).
    g_dbus_connection_call(bus_, node.bus.c_str(), node.path.c_str(), interface, method, args,
                           reply_type, G_DBUS_CALL_FLAGS_NONE, atspi::kCallTimeoutMs, nullptr,
                           &Batch::answered, waiting.release());
  }

  void wait() {
    while (pending_ > 0)
      g_main_context_iteration(context_, TRUE);
  }

private:
  struct Waiting {
    Batch *batch;
    std::function<void(GVariant *)> done;
  };

  static void answered(GObject *source, GAsyncResult *result, gpointer data) {
    std::unique_ptr<Waiting> waiting(static_cast<Waiting *>(data));
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    waiting->done(reply);
    if (reply) g_variant_unref(reply);
    --waiting->batch->pending_;
  }

  GDBusConnection *bus_;
  GMainContext *context_;
  int pending_ = 0;
};

std::string key_of(const Node &node) {
  return node.bus + node.path;
}

class Walker {
public:
  explicit Walker(GMainContext *context) : context_(context) {}

  // The answer is the first `max` elements of a depth-first walk from the window. They are
  // read in rounds: each round asks at once for the next elements the walk would come to, as
  // far as the elements read so far show the tree.
  std::vector<UiElement> collect(const TopWindow &window, std::size_t max, Clock::time_point by) {
    deadline_ = by;
    const Node found = window_node(window);
    if (!found) return {};
    std::optional<CachedItems> cached = cache_of(found.bus);
    if (cached && !cached->contains(found.path)) {
      // A cache without the window (some toolkits answer with an empty list) is not asked
      // again for this application.
      no_cache_.insert(found.bus);
      cached.reset();
    }
    Tree tree;
    while (Clock::now() < deadline_) {
      const std::vector<Node> wanted = walk(tree, found, max, kAtOnce).unread;
      if (wanted.empty()) break;
      read_elements(wanted, found.bus, cached, tree);
    }
    std::vector<UiElement> out;
    for (const Node &node : walk(tree, found, max, 0).listed)
      out.push_back(element_of(node, tree.read.at(key_of(node))));
    return out;
  }

private:
  static constexpr std::size_t kAtOnce = 256; // elements whose calls are in flight together

  // What is known of the window's tree: the elements read, and those that could not be.
  struct Tree {
    std::map<std::string, Item> read;
    std::set<std::string> unreadable;
  };

  struct Walk {
    std::vector<Node> listed; // read elements, in the walk's order
    std::vector<Node> unread; // the next elements the walk comes to that are not read yet
  };

  // Depth first from the window over what `tree` knows, up to `max` places. While `wanted`
  // is above zero, an element not read yet takes one place (its subtree is not known) and up
  // to `wanted` of them are noted; with `wanted` zero they are passed over.
  static Walk walk(const Tree &tree, const Node &window, std::size_t max, std::size_t wanted) {
    Walk out;
    std::set<std::string> seen; // a tree that loops is walked once
    std::vector<Node> stack{window};
    for (std::size_t places = 0; !stack.empty() && places < max;) {
      const Node node = std::move(stack.back());
      stack.pop_back();
      const std::string key = key_of(node);
      if (tree.unreadable.contains(key) || !seen.insert(key).second) continue;
      auto it = tree.read.find(key);
      if (it == tree.read.end()) {
        if (wanted == 0) continue;
        out.unread.push_back(node);
        ++places;
        if (out.unread.size() == wanted) break;
        continue;
      }
      ++places;
      out.listed.push_back(node);
      if (!it->second.children) continue;
      const auto &children = *it->second.children;
      const std::size_t shown = std::min(children.size(), max - places);
      for (std::size_t i = shown; i > 0; --i)
        stack.push_back(children[i - 1]);
    }
    return out;
  }

  // Reads the elements into `tree`: from the cache where it holds them, else by asking the
  // program, `kAtOnce` elements at a time.
  void read_elements(const std::vector<Node> &nodes, const std::string &cached_bus,
                     const std::optional<CachedItems> &cached, Tree &tree) {
    GDBusConnection *bus = bus_.connection();
    for (std::size_t from = 0; from < nodes.size(); from += kAtOnce) {
      const std::size_t to = std::min(nodes.size(), from + kAtOnce);
      std::set<std::string> answered;
      if (bus != nullptr && Clock::now() < deadline_) {
        Batch batch(bus, context_);
        for (std::size_t i = from; i < to; ++i) {
          const Node &node = nodes[i];
          const std::string key = key_of(node);
          std::optional<Item> hit =
              node.bus == cached_bus ? cached_item(cached, node) : std::nullopt;
          Item &item = tree.read[key];
          if (hit) {
            item = std::move(*hit);
            answered.insert(key);
          } else {
            ask_item(batch, node, item, answered, key);
          }
          if (!item.children)
            batch.call(node, atspi::kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"),
                       [&item](GVariant *reply) {
                         if (reply) item.children = atspi::nodes_of(reply);
                       });
        }
      }
      for (std::size_t i = from; i < to; ++i)
        if (const std::string key = key_of(nodes[i]); !answered.contains(key)) {
          tree.read.erase(key);
          tree.unreadable.insert(key);
        }
    }
  }

  // The properties, role and states of one element, asked at once.
  void ask_item(Batch &batch, const Node &node, Item &item, std::set<std::string> &answered,
                const std::string &key) {
    batch.call(node, "org.freedesktop.DBus.Properties", "GetAll",
               g_variant_new("(s)", atspi::kAccessible), G_VARIANT_TYPE("(a{sv})"),
               [&item, &answered, key](GVariant *reply) {
                 if (!reply) return;
                 const Properties props = properties_of(reply);
                 item.name = props.name;
                 item.description = props.description;
                 item.help = props.help;
                 item.child_count = props.child_count;
                 answered.insert(key);
               });
    batch.call(node, atspi::kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)"),
               [&item](GVariant *reply) {
                 if (reply) g_variant_get(reply, "(u)", &item.role);
               });
    batch.call(node, atspi::kAccessible, "GetState", nullptr, G_VARIANT_TYPE("(au)"),
               [&item](GVariant *reply) {
                 if (reply) item.enabled = atspi::states_of(reply).has(atspi::kStateEnabled);
               });
  }

  // ---- the window's element ----

  std::optional<std::uint32_t> pid_of(const std::string &bus_name) {
    if (auto it = pids_.find(bus_name); it != pids_.end()) return it->second;
    Reply reply = bus_.call({"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                            g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"));
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    pids_[bus_name] = pid;
    return pid;
  }

  Node window_node(const TopWindow &window) {
    if (window.pid == 0) return {};
    const auto apps = bus_.children(atspi::desktop());
    if (!apps) return {};
    // Connection names are never given twice on a bus; forget the ones that left.
    std::map<std::string, std::uint32_t> kept;
    for (const Node &app : *apps)
      if (auto it = pids_.find(app.bus); it != pids_.end()) kept.insert(*it);
    pids_ = std::move(kept);
    for (const Node &app : *apps) {
      if (pid_of(app.bus) != window.pid) continue;
      if (Node found = named_window(app, window.title)) return found;
    }
    return {};
  }

  // The application's top-level elements are asked for their names and roles at once, so a
  // program that does not answer costs one time-out, not one per window.
  Node named_window(const Node &app, const std::string &title) {
    const auto children = bus_.children(app);
    GDBusConnection *bus = bus_.connection();
    if (!children || bus == nullptr) return {};
    std::vector<std::optional<std::string>> names(children->size());
    std::vector<std::uint32_t> roles(children->size(), 0);
    {
      Batch batch(bus, context_);
      for (std::size_t i = 0; i < children->size(); ++i) {
        batch.call((*children)[i], "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", atspi::kAccessible, "Name"), G_VARIANT_TYPE("(v)"),
                   [&names, i](GVariant *reply) {
                     if (!reply) return;
                     GVariant *value = nullptr;
                     g_variant_get(reply, "(v)", &value);
                     names[i] = string_of(value);
                     g_variant_unref(value);
                   });
        batch.call((*children)[i], atspi::kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)"),
                   [&roles, i](GVariant *reply) {
                     if (reply) g_variant_get(reply, "(u)", &roles[i]);
                   });
      }
    }
    for (std::size_t i = 0; i < children->size(); ++i)
      if (names[i] == title) return (*children)[i];
    if (std::count(roles.begin(), roles.end(), kRoleFrame) != 1) return {};
    return (*children)[std::find(roles.begin(), roles.end(), kRoleFrame) - roles.begin()];
  }

  // ---- one element ----

  struct Properties {
    std::string name;
    std::string description;
    std::string help;
    int child_count = 0;
  };

  static Properties properties_of(GVariant *reply) {
    GVariant *all = g_variant_get_child_value(reply, 0);
    Properties out;
    GVariantIter iter;
    g_variant_iter_init(&iter, all);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      const std::string_view k = key;
      if (k == "Name")
        out.name = string_of(value);
      else if (k == "Description")
        out.description = string_of(value);
      else if (k == "HelpText")
        out.help = string_of(value);
      else if (k == "ChildCount" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        out.child_count = std::max(0, g_variant_get_int32(value));
      g_variant_unref(value);
    }
    g_variant_unref(all);
    return out;
  }

  // A web page's address, from its document's attributes.
  std::string page_address(const Node &node) {
    for (const char *attribute : {"DocURL", "URI"}) {
      Reply reply = bus_.call(node, kDocument, "GetAttributeValue", g_variant_new("(s)", attribute),
                              G_VARIANT_TYPE("(s)"));
      if (!reply) continue;
      GVariant *value = g_variant_get_child_value(reply.get(), 0);
      std::string address = string_of(value);
      g_variant_unref(value);
      if (!address.empty()) return address;
    }
    return {};
  }

  UiElement element_of(const Node &node, const Item &item) {
    UiElement out;
    out.role = role_name(item.role);
    out.name = item.name;
    out.description = item.description;
    out.help = item.help;
    out.enabled = item.enabled;
    if (out.role == "AXWebArea") out.value = page_address(node);
    return out;
  }

  // ---- the cache ----

  // What the application's cache holds, or none when it does not answer (asked once per
  // application: most programs have no cache, and asking each time would double the calls).
  std::optional<CachedItems> cache_of(const std::string &bus_name) {
    if (no_cache_.contains(bus_name)) return std::nullopt;
    bool unknown = false;
    Reply reply = bus_.call({bus_name, kCachePath}, kCache, "GetItems", nullptr, nullptr, &unknown);
    if (!reply) {
      if (unknown) no_cache_.insert(bus_name);
      return std::nullopt;
    }
    auto items = parse_cache(reply.get());
    if (!items) no_cache_.insert(bus_name);
    return items;
  }

  // Two forms are in use: each item with its index in its parent and its child count
  // "a((so)(so)(so)iiassusau)", or with its list of children "a((so)(so)(so)a(so)assusau)".
  static std::optional<CachedItems> parse_cache(GVariant *reply) {
    const std::string_view type = g_variant_get_type_string(reply);
    const bool indexed = type == "(a((so)(so)(so)iiassusau))";
    if (!indexed && type != "(a((so)(so)(so)a(so)assusau))") return std::nullopt;
    GVariant *list = g_variant_get_child_value(reply, 0);
    CachedItems items;
    // Children of the indexed form, gathered from their parents: (parent path, index, child).
    std::map<std::string, std::map<int, Node>> placed;
    const gsize n = g_variant_n_children(list);
    for (gsize i = 0; i < n; ++i) {
      GVariant *entry = g_variant_get_child_value(list, i);
      GVariant *self = g_variant_get_child_value(entry, 0);
      GVariant *parent = g_variant_get_child_value(entry, 2);
      const Node node = atspi::node_of(self);
      const Node up = atspi::node_of(parent);
      Item item;
      gsize next = 3;
      if (indexed) {
        GVariant *index = g_variant_get_child_value(entry, next++);
        GVariant *count = g_variant_get_child_value(entry, next++);
        item.child_count = std::max(0, g_variant_get_int32(count));
        if (node && up) placed[up.path][g_variant_get_int32(index)] = node;
        g_variant_unref(index);
        g_variant_unref(count);
      } else {
        GVariant *children = g_variant_get_child_value(entry, next++);
        std::vector<Node> listed;
        for (gsize c = 0; c < g_variant_n_children(children); ++c) {
          GVariant *reference = g_variant_get_child_value(children, c);
          if (Node child = atspi::node_of(reference)) listed.push_back(std::move(child));
          g_variant_unref(reference);
        }
        item.child_count = static_cast<int>(listed.size());
        item.children = std::move(listed);
        g_variant_unref(children);
      }
      ++next; // the interfaces
      GVariant *name = g_variant_get_child_value(entry, next++);
      GVariant *role = g_variant_get_child_value(entry, next++);
      GVariant *description = g_variant_get_child_value(entry, next++);
      GVariant *states = g_variant_get_child_value(entry, next++);
      item.name = string_of(name);
      item.role = g_variant_get_uint32(role);
      item.description = string_of(description);
      gsize words = 0;
      const auto *bits =
          static_cast<const guint32 *>(g_variant_get_fixed_array(states, &words, sizeof(guint32)));
      item.enabled = atspi::States{{bits, bits + words}}.has(atspi::kStateEnabled);
      for (GVariant *v : {self, parent, name, role, description, states, entry})
        g_variant_unref(v);
      if (node) items[node.path] = std::move(item);
    }
    g_variant_unref(list);
    // An element whose cached children are all there takes them from the cache; one with
    // children the cache does not hold asks for them.
    if (indexed)
      for (auto &[path, item] : items) {
        auto it = placed.find(path);
        const std::size_t held = it == placed.end() ? 0 : it->second.size();
        if (held != static_cast<std::size_t>(item.child_count)) continue;
        std::vector<Node> children;
        if (it != placed.end())
          for (auto &[index, child] : it->second)
            children.push_back(child);
        item.children = std::move(children);
      }
    return items;
  }

  static std::optional<Item> cached_item(const std::optional<CachedItems> &cached,
                                         const Node &node) {
    if (!cached) return std::nullopt;
    auto it = cached->find(node.path);
    if (it == cached->end()) return std::nullopt;
    return it->second;
  }

  GMainContext *context_;
  atspi::Bus bus_{"ui tree"};
  Clock::time_point deadline_{};
  std::map<std::string, std::uint32_t> pids_;
  std::set<std::string> no_cache_;
};

class AtspiUiTree final : public UiTree {
public:
  AtspiUiTree() : worker_([this] { run(); }) {}

  ~AtspiUiTree() override {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  std::vector<UiElement> collect(const TopWindow &window, std::size_t max) override {
    if (max == 0) return {};
    auto request = std::make_shared<Request>();
    request->window = window;
    request->max = max;
    request->posted = Clock::now();
    auto answer = request->answer.get_future();
    {
      std::lock_guard lock(lock_);
      if (stopping_) return {};
      queue_.push_back(std::move(request));
    }
    wake_.notify_one();
    if (answer.wait_for(kAnswerWithin) != std::future_status::ready) return {};
    return answer.get();
  }

private:
  void run() {
    // The answers to the walks' calls come to this thread's own context.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    answer(Walker(context));
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void answer(Walker &&walker) {
    for (;;) {
      std::shared_ptr<Request> request;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      const auto by = request->posted + kWalkFor;
      std::vector<UiElement> elements;
      // A question that waited its whole time behind others has been given up by its caller.
      // A walk that fails (out of memory) answers empty; the thread goes on for the next one.
      try {
        if (Clock::now() < by) elements = walker.collect(request->window, request->max, by);
      } catch (const std::exception &) {
        elements.clear();
      }
      request->answer.set_value(std::move(elements));
    }
    std::lock_guard lock(lock_);
    for (auto &request : queue_)
      request->answer.set_value({});
    queue_.clear();
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stopping_ = false;
  std::thread worker_; // last: it starts once everything above is there
};

} // namespace

std::shared_ptr<UiTree> make_atspi_ui_tree() {
  return std::make_shared<AtspiUiTree>();
}

} // namespace tessaly::platform::linux_backend
