/*
 * Expands static lists of command names into a catalogue of named permissions, an allow and a deny
 * for each command. Identifiers use hyphens while the command inside a permission keeps its
 * underscores, because call_name later joins that raw spelling with the group key to form the name
 * a page calls. permission_catalogue gathers the application's group, the shell groups, the dialog
 * group and a core group that only points at other groups' default sets. The one shared state is
 * the shell table, built on first use and then only read.
 */
#include "src/config/permissions.h"

namespace tessaly::config {
namespace {

using Names = std::span<const std::string_view>;

// One shell group: its commands in default-set order first, then the commands outside the
// default set. `default_count` of the leading commands form the default set.
struct ShellGroup {
  // The catalogue key as capabilities write it, with any "core:" still on it; call_name drops that
  // part only when it forms the name a page calls.
  std::string_view key;
  // Views of string literals, so they stay valid for the whole run. Underscore spelling, since
  // permission_suffix makes the hyphenated form.
  std::vector<std::string_view> commands;
  // A prefix length, not a flag on each command. Zero still yields a default set, an empty one, so
  // "global-shortcut:default" resolves without error and grants nothing.
  std::size_t default_count;
};

// Position in a list carries meaning: a command added among the defaults needs the count raised
// too, or the last default drops out. With core:webview's count of 4, the defaults end at
// internal_toggle_devtools and clear_all_browsing_data is the first one outside. The local static
// is built once, even when several threads make the first call.
const std::vector<ShellGroup> &shell_groups() {
  static const std::vector<ShellGroup> groups = {
      {"autostart", {"enable", "disable", "is_enabled"}, 3},
      {"core:app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "app_hide", "app_show", "default_window_icon",
        "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
        "set_dock_visibility"},
       7},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, 4},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, 5},
      {"core:menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       22},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       8},
      {"core:resources", {"close"}, 1},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
       11},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
        "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_show"},
       4},
      {"core:window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
        "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
        "available_monitors", "cursor_position", "theme", "is_always_on_top",
        "internal_toggle_maximize",
        // outside the default set
        "center", "close", "create", "destroy", "hide", "maximize", "minimize",
        "request_user_attention", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
        "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "toggle_maximize", "unmaximize", "unminimize"},
       26},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, 1},
      {"global-shortcut",
       {"is_registered", "register", "register_all", "unregister", "unregister_all"},
       0},
      {"store",
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
        "entries", "length", "reload", "save"},
       14},
      {"updater", {"check", "download", "install", "download_and_install"}, 4},
  };
  return groups;
}

// Each entry contains a colon, so the resolver takes it as a full reference and does not put
// "core:" in front. "core:path:default" therefore leads to the default set of the group
// "core:path".
constexpr std::string_view kCoreDefaults[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The two arguments differ in spelling on purpose: the identifier is what capabilities refer to,
// the command is what ends up in the call name. For the dialog aliases they even name different
// things.
CommandPermission allow(std::string identifier, std::string_view command) {
  CommandPermission p;
  p.identifier = std::move(identifier);
  p.allowed = {std::string(command)};
  return p;
}
CommandPermission deny(std::string identifier, std::string_view command) {
  CommandPermission p;
  p.identifier = std::move(identifier);
  p.denied = {std::string(command)};
  return p;
}

// For "set_size" this adds "allow-set-size" and "deny-set-size", both holding the command
// "set_size". emplace keeps an existing entry, so of two commands that differ only in "_" against
// "-" the second would be dropped silently.
void add_pair(PermissionGroup &group, std::string_view command) {
  const std::string suffix = permission_suffix(command);
  group.permissions.emplace("allow-" + suffix, allow("allow-" + suffix, command));
  group.permissions.emplace("deny-" + suffix, deny("deny-" + suffix, command));
}

// The identifier matches the reserved word that the resolver looks for after the last colon of a
// reference.
PermissionSet default_set(std::vector<std::string> members) {
  return {.identifier = "default", .description = "", .permissions = std::move(members)};
}

// Every command gets its pair of permissions, but only the leading default_count ones enter the
// default set, in table order.
PermissionGroup shell_group(const ShellGroup &g) {
  PermissionGroup group;
  std::vector<std::string> defaults;
  for (std::size_t i = 0; i < g.commands.size(); ++i) {
    add_pair(group, g.commands[i]);
    // Members are stored without the group key; the resolver adds it when it follows the set, so
    // "allow-load" in "store" is looked up as "store:allow-load".
    if (i < g.default_count) defaults.push_back("allow-" + permission_suffix(g.commands[i]));
  }
  group.default_set = default_set(std::move(defaults));
  return group;
}

// The dialog plugin's question boxes ("ask", "confirm") are forms of `message`: their
// permissions open or close `message`, and the default set is written in its own order.
PermissionGroup dialog_group() {
  PermissionGroup group;
  for (std::string_view c : {"message", "open", "save"})
    add_pair(group, c);
  // No command called "ask" or "confirm" is registered. Holding "dialog:allow-ask" yields a grant
  // for "plugin:dialog|message", the same key that "dialog:allow-message" gives.
  for (std::string_view alias : {"ask", "confirm"}) {
    group.permissions.emplace("allow-" + std::string(alias),
                              allow("allow-" + std::string(alias), "message"));
    group.permissions.emplace("deny-" + std::string(alias),
                              deny("deny-" + std::string(alias), "message"));
  }
  group.default_set = default_set({"allow-message", "allow-save", "allow-open"});
  return group;
}

} // namespace

// Changes bytes one for one, so the length stays the same. The result cannot be turned back
// reliably, as a hyphen may have been either character; that is why permissions store the command
// itself as well.
std::string permission_suffix(std::string_view command) {
  std::string out(command);
  for (char &c : out)
    if (c == '_') c = '-';
  return out;
}

// Leaves default_set unset: a reference to this group's "default" is an error, and each
// application command has to be granted by name.
PermissionGroup app_permission_group() {
  PermissionGroup group;
  for (std::string_view command : kAppCommands)
    add_pair(group, command);
  return group;
}

PermissionCatalogue permission_catalogue() {
  PermissionCatalogue catalogue;
  catalogue.emplace(std::string(kAppGroupKey), app_permission_group());
  for (const ShellGroup &g : shell_groups())
    catalogue.emplace(std::string(g.key), shell_group(g));
  // Has no permissions of its own, so "core:default" works as a reference while "core:allow-..."
  // finds nothing.
  PermissionGroup core;
  core.default_set = default_set({std::begin(kCoreDefaults), std::end(kCoreDefaults)});
  catalogue.emplace("core", std::move(core));
  catalogue.emplace("dialog", dialog_group());
  return catalogue;
}

std::string call_name(std::string_view group_key, std::string_view command) {
  if (group_key == kAppGroupKey) return std::string(command);
  std::string_view short_name = group_key;
  // The 5 is the length of "core:". So "core:window" with "set_size" gives
  // "plugin:window|set_size", while "deep-link" with "get_current" keeps its key and gives
  // "plugin:deep-link|get_current".
  if (short_name.starts_with("core:")) short_name.remove_prefix(5);
  return "plugin:" + std::string(short_name) + "|" + std::string(command);
}

} // namespace tessaly::config
