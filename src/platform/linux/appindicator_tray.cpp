// The menu is a GtkMenu that AppIndicator mirrors onto the bus; items are kept by id so the
// recording's elapsed time can change one label a second without rebuilding the menu. The two
// icon images (one glyph, black and white, 32 x 32) are drawn once into the icon folder, which
// AppIndicator hands to the panel as its icon theme path. A panel shows the item only while a
// StatusNotifier watcher says a host (a panel) is registered and the item registered with that
// watcher; both are followed on the session bus, so a panel that quits is noticed.
#include "src/platform/linux/appindicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include <map>
#include <system_error>

namespace tessaly::platform::linux_backend {
namespace {

std::string icon_name(TrayShade shade) {
  return shade == TrayShade::Black ? "tessaly-tray-black" : "tessaly-tray-white";
}

// A sound-wave glyph of five rounded bars.
Status draw_icon(const std::filesystem::path &file, double level) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgba(cr, level, level, level, 1.0);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double heights[] = {8, 16, 24, 16, 8};
  for (int i = 0; i < 5; ++i) {
    const double x = 4 + i * 6;
    cairo_move_to(cr, x, 16 - heights[i] / 2);
    cairo_line_to(cr, x, 16 + heights[i] / 2);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS)
    return fail("tray: could not write {}: {}", file.string(), cairo_status_to_string(written));
  return {};
}

// GTK reads "_" as a mnemonic mark in a menu label (and so do the panels reading the menu over
// D-Bus); doubled, it is shown as itself.
std::string mnemonic_safe(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

constexpr const char *kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char *kWatcherPath = "/StatusNotifierWatcher";

class AppIndicatorTray final : public Tray {
public:
  AppIndicatorTray(AppIndicator *indicator, TrayEvents events, std::string icon_click_item)
      : indicator_(indicator), events_(std::move(events)),
        icon_click_item_(std::move(icon_click_item)) {
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(on_connection_changed), this);
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                              on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }
  ~AppIndicatorTray() override {
    g_bus_unwatch_name(watch_);
    forget_watcher();
    g_cancellable_cancel(reads_);
    g_object_unref(reads_);
    g_signal_handlers_disconnect_by_data(indicator_, this);
    if (menu_) gtk_widget_destroy(menu_);
    g_object_unref(indicator_);
  }

  Status set_menu(std::vector<TrayMenuItem> menu) override {
    GtkWidget *old = menu_;
    items_.clear();
    menu_ = build_menu(menu);
    gtk_widget_show_all(menu_);
    // The icon's click target belongs to the old menu; let go of it first.
    app_indicator_set_secondary_activate_target(indicator_, nullptr);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    const auto click = items_.find(icon_click_item_);
    app_indicator_set_secondary_activate_target(indicator_,
                                                click == items_.end() ? nullptr : click->second);
    if (old) gtk_widget_destroy(old);
    return {};
  }

  Status update_item(const TrayMenuItem &item) override {
    const auto it = items_.find(item.id);
    if (it == items_.end()) return fail("tray: no menu item {}", item.id);
    GtkWidget *w = it->second;
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), mnemonic_safe(item.text).c_str());
    gtk_widget_set_sensitive(w, item.enabled);
    if (GTK_IS_CHECK_MENU_ITEM(w)) {
      updating_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
      updating_ = false;
    }
    return {};
  }

  Status set_visible(bool visible) override {
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
  bool visible() const override {
    return app_indicator_get_status(indicator_) != APP_INDICATOR_STATUS_PASSIVE;
  }

  bool in_panel() const override { return item_registered_ && host_registered_; }

  Status set_shade(TrayShade shade) override {
    app_indicator_set_icon_full(indicator_, icon_name(shade).c_str(),
                                app_indicator_get_title(indicator_));
    return {};
  }

private:
  // Tells the owner when the answer of in_panel() moved.
  void panel_may_have_changed() {
    const bool now = in_panel();
    if (now == told_in_panel_) return;
    told_in_panel_ = now;
    if (events_.panel_changed) events_.panel_changed(now);
  }

  static void on_connection_changed(AppIndicator *, gboolean connected, gpointer data) {
    auto *self = static_cast<AppIndicatorTray *>(data);
    self->item_registered_ = connected;
    self->panel_may_have_changed();
  }

  static void on_watcher_appeared(GDBusConnection *bus, const char *, const char *owner,
                                  gpointer data) {
    auto *self = static_cast<AppIndicatorTray *>(data);
    self->forget_watcher();
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    // A host coming or going is signalled by the watcher; some watchers only change the
    // property. Either way the property is read again.
    self->subscriptions_[0] = g_dbus_connection_signal_subscribe(
        bus, owner, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_watcher_signal, self, nullptr);
    self->subscriptions_[1] = g_dbus_connection_signal_subscribe(
        bus, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
        kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, self, nullptr);
    self->read_host();
  }

  static void on_watcher_vanished(GDBusConnection *, const char *, gpointer data) {
    auto *self = static_cast<AppIndicatorTray *>(data);
    self->forget_watcher();
    self->host_registered_ = false;
    self->panel_may_have_changed();
  }

  static void on_watcher_signal(GDBusConnection *, const char *, const char *, const char *,
                                const char *, GVariant *, gpointer data) {
    static_cast<AppIndicatorTray *>(data)->read_host();
  }

  void forget_watcher() {
    if (!bus_) return;
    for (guint &id : subscriptions_) {
      if (id) g_dbus_connection_signal_unsubscribe(bus_, id);
      id = 0;
    }
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  void read_host() {
    if (!bus_) return;
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, reads_, on_host_read, this);
  }

  static void on_host_read(GObject *bus, GAsyncResult *result, gpointer data) {
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // Cancelled: the tray is gone, and `data` with it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto *self = static_cast<AppIndicatorTray *>(data);
    bool registered = false;
    if (reply) {
      GVariant *value = nullptr;
      g_variant_get(reply, "(v)", &value);
      registered =
          g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    } else {
      // A watcher that cannot say has no host we could count on.
      g_error_free(error);
    }
    self->host_registered_ = registered;
    self->panel_may_have_changed();
  }

  static void on_activate(GtkMenuItem *item, gpointer data) {
    auto *self = static_cast<AppIndicatorTray *>(data);
    // A check mark set by us is not the user's click.
    if (self->updating_) return;
    const char *id = static_cast<const char *>(g_object_get_data(G_OBJECT(item), "tessaly-id"));
    if (id && self->events_.menu_clicked) self->events_.menu_clicked(id);
  }

  GtkWidget *build_menu(const std::vector<TrayMenuItem> &items) {
    GtkWidget *menu = gtk_menu_new();
    for (const TrayMenuItem &item : items) {
      GtkWidget *w = nullptr;
      const std::string label = mnemonic_safe(item.text);
      switch (item.kind) {
      case TrayMenuItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
      case TrayMenuItem::Kind::Check:
        w = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
        break;
      case TrayMenuItem::Kind::Submenu:
        w = gtk_menu_item_new_with_mnemonic(label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(item.children));
        break;
      case TrayMenuItem::Kind::Item: w = gtk_menu_item_new_with_mnemonic(label.c_str()); break;
      }
      gtk_widget_set_sensitive(w, item.enabled);
      if (!item.id.empty()) {
        g_object_set_data_full(G_OBJECT(w), "tessaly-id", g_strdup(item.id.c_str()), g_free);
        items_[item.id] = w;
        if (item.kind != TrayMenuItem::Kind::Submenu && item.kind != TrayMenuItem::Kind::Separator)
          g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    return menu;
  }

  AppIndicator *indicator_;
  TrayEvents events_;
  GtkWidget *menu_ = nullptr;
  std::string icon_click_item_;
  std::map<std::string, GtkWidget *, std::less<>> items_;
  bool updating_ = false;
  // The panel, as the session bus tells of it.
  guint watch_ = 0;
  GDBusConnection *bus_ = nullptr;
  guint subscriptions_[2] = {0, 0};
  GCancellable *reads_ = g_cancellable_new();
  bool item_registered_ = false;
  bool host_registered_ = false;
  bool told_in_panel_ = false;
};

} // namespace

Result<std::unique_ptr<Tray>> make_appindicator_tray(TrayIconOptions options, TrayEvents events) {
  if (options.icon_folder.empty())
    options.icon_folder =
        std::filesystem::path(g_get_user_runtime_dir()) / "tessaly" / "tray-icons";
  std::error_code error;
  std::filesystem::create_directories(options.icon_folder, error);
  if (error) return fail("tray: {}: {}", options.icon_folder.string(), error.message());
  for (TrayShade shade : {TrayShade::Black, TrayShade::White}) {
    const auto file = options.icon_folder / (icon_name(shade) + ".png");
    TRY_VOID(draw_icon(file, shade == TrayShade::Black ? 0.0 : 1.0));
  }
  AppIndicator *indicator = app_indicator_new_with_path(
      options.id.c_str(), icon_name(options.shade).c_str(),
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, options.icon_folder.c_str());
  if (!indicator) return fail("tray: the indicator could not be made");
  app_indicator_set_title(indicator, options.title.c_str());
  app_indicator_set_icon_full(indicator, icon_name(options.shade).c_str(), options.title.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(
      new AppIndicatorTray(indicator, std::move(events), std::move(options.icon_click_item)));
}

} // namespace tessaly::platform::linux_backend
