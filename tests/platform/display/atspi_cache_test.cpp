// The element-tree backend against an application that answers AT-SPI's cache, on a private
// session bus with its accessibility bus. The application is a stand-in in this process, on a
// connection of its own, registered with the accessibility registry as toolkits register:
// a "Zoom Meeting" frame with a button and a video tile inside a panel. Its cache answers in
// either of the two forms in use, holds only part of the tree, or is not there; the tree read
// is the same each time, and with a whole cache no element is asked for one by one.
#include "src/platform/linux/atspi_ui_tree.h"
#include "tests/support/bus_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

// Indexed items give their index in the parent and a child count; Listed items carry references to
// their children. Partial is the indexed layout with the tile left out, and None registers no
// cache object at all.
enum class CacheForm { Indexed, Listed, Partial, None };

// GDBus passes on only the methods and properties declared here. That is why on_call can take its
// last branch for GetChildren, and on_property its last for ChildCount.
constexpr const char *kAccessibleXml =
    "<node><interface name='org.a11y.atspi.Accessible'>"
    "<method name='GetChildren'><arg type='a(so)' direction='out'/></method>"
    "<method name='GetRole'><arg type='u' direction='out'/></method>"
    "<method name='GetState'><arg type='au' direction='out'/></method>"
    "<property name='Name' type='s' access='read'/>"
    "<property name='Description' type='s' access='read'/>"
    "<property name='ChildCount' type='i' access='read'/>"
    "</interface></node>";

// One item is object, application, parent, index in parent, child count, interfaces, name, role,
// description and states. cache_items must add its values in this order.
constexpr const char *kIndexedCacheXml =
    "<node><interface name='org.a11y.atspi.Cache'><method name='GetItems'>"
    "<arg type='a((so)(so)(so)iiassusau)' direction='out'/></method></interface></node>";
// The same item with the two integers replaced by an array of child references.
constexpr const char *kListedCacheXml =
    "<node><interface name='org.a11y.atspi.Cache'><method name='GetItems'>"
    "<arg type='a((so)(so)(so)a(so)assusau)' direction='out'/></method></interface></node>";

// Used in three places that must agree: the root object's path, the application reference in each
// cache item, and the reference given to the registry.
constexpr const char *kRoot = "/org/a11y/atspi/accessible/root";

struct Object {
  std::string path;
  // Empty for the root only; reference() turns that into AT-SPI's null path.
  std::string parent;
  std::uint32_t role;
  std::string name;
  std::string description;
  bool enabled;
  // Must mirror the parent fields. The order counts, since an element's position here is the index
  // its cache item reports.
  std::vector<std::string> children;
};

// The application's tree: application, frame, button, panel, tile.
const std::vector<Object> &objects() {
  // Built once and not changed afterwards, so pointers from object_at stay valid and the callbacks
  // read it without mutex_.
  static const std::vector<Object> all = {
      {kRoot, "", 75, "zoom", "", true, {"/f"}},
      {"/f", kRoot, 23, "Zoom Meeting", "", true, {"/leave", "/panel"}},
      {"/leave", "/f", 43, "Leave", "", true, {}},
      {"/panel", "/f", 39, "", "", true, {"/tile"}},
      {"/tile", "/panel", 29, "Ann Lee", "Video render Ann Lee, host, speaking", false, {}},
  };
  return all;
}

// Null for a path outside the tree, which includes the root's empty parent. The callbacks use the
// result unchecked, because the accessible interface is registered on these paths only.
const Object *object_at(std::string_view path) {
  for (const auto &o : objects())
    if (o.path == path) return &o;
  return nullptr;
}

// AT-SPI sends states as a bit set in two 32-bit words. Enabled is bit 8 of the first, so the
// words are 256 and 0, or both 0.
GVariant *state_words(bool enabled) {
  const guint32 states[] = {enabled ? 1u << 8 : 0u, 0u};
  return g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, states, 2, sizeof(guint32));
}

// The accessibility bus's address, as the session bus's launcher gives it.
std::string accessibility_bus_address() {
  // The session connection is shared within the process; the unref below gives back only this
  // reference.
  GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return {};
  GVariant *reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  g_object_unref(session);
  if (!reply) return {};
  const gchar *address = nullptr;
  // "&s" borrows the string from the reply, so it has to be copied before the reply is released.
  g_variant_get(reply, "(&s)", &address);
  std::string out = address;
  g_variant_unref(reply);
  return out;
}

// BusService runs serve on the accessibility bus, which registers the objects and announces the
// application. From then on on_call and on_property answer from objects() and count what was
// asked, and the test reads the counts through calls().
class AppDouble {
public:
  explicit AppDouble(CacheForm form) : form_(form) {}
  bool ok() const { return service_.ok(); }
  // How often each method was called on each object ("GetItems", "GetRole /leave", ...).
  int calls(const std::string &what) {
    std::lock_guard lock(mutex_);
    // A name never counted is created with 0, so the test can ask for calls that must not have
    // happened.
    return calls_[what];
  }

private:
  bool serve(GDBusConnection *bus) {
    // The empty third entry is the setter: each declared property is read-only.
    static const GDBusInterfaceVTable vtable = {
        &AppDouble::on_call, &AppDouble::on_property, nullptr, {}};
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kAccessibleXml, nullptr);
    // All objects share one interface and one user pointer; the callbacks tell them apart by path.
    for (const auto &o : objects())
      g_dbus_connection_register_object(bus, o.path.c_str(), info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Without this object GetItems is answered with an error, and the reader has to walk the tree.
    if (form_ != CacheForm::None) {
      GDBusNodeInfo *cache = g_dbus_node_info_new_for_xml(
          form_ == CacheForm::Listed ? kListedCacheXml : kIndexedCacheXml, nullptr);
      g_dbus_connection_register_object(bus, "/org/a11y/atspi/cache", cache->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(cache);
    }
    // Comes last: once the registry knows the application, a reader may call it, so its objects
    // must already be there.
    return embed(bus);
  }

  // As a toolkit's bridge does: the application's root is plugged into the registry's.
  static bool embed(GDBusConnection *bus) {
    // The registry needs the unique bus name as well as the path to reach this connection. Its
    // answer is not used, only whether one came.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Socket", "Embed",
        g_variant_new("((so))", g_dbus_connection_get_unique_name(bus), kRoot), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  void count(std::string what) {
    std::lock_guard lock(mutex_);
    ++calls_[std::move(what)];
  }

  // Like the other GVariant helpers here, returns a floating reference that the receiving
  // container takes over, so callers don't release it. An empty path is replaced because D-Bus
  // allows no empty object path.
  static GVariant *reference(GDBusConnection *bus, const std::string &path) {
    return g_variant_new("(so)", g_dbus_connection_get_unique_name(bus),
                         path.empty() ? "/org/a11y/atspi/null" : path.c_str());
  }

  // Serves both GetChildren and the listed cache, so the two ways of reading give the same
  // children in the same order.
  static GVariant *children_of(GDBusConnection *bus, const Object &o) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
    for (const auto &c : o.children)
      g_variant_builder_add_value(&children, reference(bus, c));
    return g_variant_builder_end(&children);
  }

  GVariant *cache_items(GDBusConnection *bus) {
    const bool listed = form_ == CacheForm::Listed;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE(listed ? "a((so)(so)(so)a(so)assusau)"
                                                         : "a((so)(so)(so)iiassusau)"));
    for (const auto &o : objects()) {
      // A partial cache leaves the tile out: the panel's children must be asked for.
      if (form_ == CacheForm::Partial && o.path == "/tile") continue;
      GVariantBuilder item;
      // A plain tuple takes its type from what is added, so a value missing or out of order makes
      // an item that doesn't fit the list's type.
      g_variant_builder_init(&item, G_VARIANT_TYPE_TUPLE);
      g_variant_builder_add_value(&item, reference(bus, o.path));
      g_variant_builder_add_value(&item, reference(bus, kRoot));
      g_variant_builder_add_value(&item, reference(bus, o.parent));
      if (listed) {
        g_variant_builder_add_value(&item, children_of(bus, o));
      } else {
        // The position among the parent's children: "/panel" is second under "/f" and gets 1. The
        // root has no parent to search and keeps 0.
        int index = 0;
        if (const Object *up = object_at(o.parent))
          for (std::size_t i = 0; i < up->children.size(); ++i)
            if (up->children[i] == o.path) index = static_cast<int>(i);
        g_variant_builder_add_value(&item, g_variant_new_int32(index));
        // Counts the children in the tree, not those in the cache. In the partial form the panel
        // therefore still reports 1 though no item names it as parent, which shows that something
        // is left out.
        g_variant_builder_add_value(&item,
                                    g_variant_new_int32(static_cast<int>(o.children.size())));
      }
      // The length of -1 below means the array is read up to its null entry.
      const gchar *interfaces[] = {"org.a11y.atspi.Accessible", nullptr};
      g_variant_builder_add_value(&item, g_variant_new_strv(interfaces, -1));
      g_variant_builder_add_value(&item, g_variant_new_string(o.name.c_str()));
      g_variant_builder_add_value(&item, g_variant_new_uint32(o.role));
      g_variant_builder_add_value(&item, g_variant_new_string(o.description.c_str()));
      g_variant_builder_add_value(&item, state_words(o.enabled));
      g_variant_builder_add_value(&items, g_variant_builder_end(&item));
    }
    GVariant *list = g_variant_builder_end(&items);
    // A D-Bus reply body is a tuple of the out arguments, here just the list.
    return g_variant_new_tuple(&list, 1);
  }

  static void on_call(GDBusConnection *bus, const gchar *, const gchar *path, const gchar *,
                      const gchar *method, GVariant *, GDBusMethodInvocation *invocation,
                      gpointer data) {
    // The pointer given at registration, which lets a static callback reach the counters and the
    // form.
    auto *self = static_cast<AppDouble *>(data);
    const std::string m = method;
    // Handled before the look-up by path, since the cache's own path is not in the tree and
    // object_at would give null.
    if (m == "GetItems") {
      self->count("GetItems");
      g_dbus_method_invocation_return_value(invocation, self->cache_items(bus));
      return;
    }
    // The test asks for counts by this exact key, such as "GetRole /leave".
    self->count(m + " " + path);
    const Object *o = object_at(path);
    // "@" puts an already built value into the tuple.
    GVariant *answer = m == "GetRole"    ? g_variant_new("(u)", o->role)
                       : m == "GetState" ? g_variant_new("(@au)", state_words(o->enabled))
                                         : g_variant_new("(@a(so))", children_of(bus, *o));
    g_dbus_method_invocation_return_value(invocation, answer);
  }

  static GVariant *on_property(GDBusConnection *, const gchar *, const gchar *path, const gchar *,
                               const gchar *name, GError **, gpointer data) {
    const Object *o = object_at(path);
    const std::string_view n = name;
    // Once per look-up of an element's properties, whether asked for one by one or all at once.
    if (n == "Name") static_cast<AppDouble *>(data)->count(std::string("Properties ") + path);
    if (n == "Name") return g_variant_new_string(o->name.c_str());
    if (n == "Description") return g_variant_new_string(o->description.c_str());
    return g_variant_new_int32(static_cast<int>(o->children.size()));
  }

  // Must stay above service_: members are initialised in order of declaration, and serve reads the
  // form.
  CacheForm form_;
  std::mutex mutex_;
  std::map<std::string, int> calls_;
  // Last: it answers calls into the members above until it is gone.
  tessaly::testing::BusService service_{accessibility_bus_address(),
                                        [this](GDBusConnection *bus) { return serve(bus); }};
};

// Puts every compared field into one string, so a single check covers order, count and content.
// The button reads "[AXButton|Leave||on]", with nothing between the bars for its empty
// description.
std::string shown(const std::vector<UiElement> &elements) {
  std::string out;
  for (const auto &e : elements)
    out +=
        "[" + e.role + "|" + e.name + "|" + e.description + "|" + (e.enabled ? "on" : "off") + "]";
  return out;
}

TEST(AtspiUiTree, AnApplicationsCacheGivesTheSameTreeInOneCall) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  // The list begins at the frame, without the application's root, and a parent comes before its
  // children. The panel has neither role nor name here, hence "[|||on]".
  const std::string expected = "[AXWindow|Zoom Meeting||on][AXButton|Leave||on][|||on]"
                               "[|Ann Lee|Video render Ann Lee, host, speaking|off]";
  const TopWindow window{
      .id = 1, .pid = static_cast<std::uint32_t>(getpid()), .title = "Zoom Meeting"};
  struct Case {
    const char *what;
    CacheForm form;
    // Two when there is a cache, as each look asks for it again; 0 without one, because no object
    // is there to count the call.
    int cache_asked;     // over two looks
    // Two means one read in each look: an element the cache lacks is asked for again the next
    // time.
    int tile_one_by_one; // property reads of the tile over two looks
  };
  const Case cases[] = {
      {"indexed form", CacheForm::Indexed, 2, 0},
      {"listed form", CacheForm::Listed, 2, 0},
      {"a cache without the tile", CacheForm::Partial, 2, 2},
      {"no cache", CacheForm::None, 0, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    AppDouble app(c.form);
    ASSERT_TRUE(app.ok()) << "the stand-in application is not on the accessibility bus";
    auto tree = make_atspi_ui_tree();
    EXPECT_EQ(shown(tree->collect(window, 100)), expected);
    EXPECT_EQ(shown(tree->collect(window, 100)), expected);
    EXPECT_EQ(app.calls("GetItems"), c.cache_asked);
    EXPECT_EQ(app.calls("Properties /tile"), c.tile_one_by_one);
    // Only a whole cache spares these calls. The partial form is left out because the panel's
    // children must then be fetched.
    if (c.form == CacheForm::Indexed || c.form == CacheForm::Listed) {
      EXPECT_EQ(app.calls("GetRole /leave"), 0);
      EXPECT_EQ(app.calls("GetChildren /panel"), 0);
    }
  }
}

} // namespace
} // namespace tessaly::platform::linux_backend
