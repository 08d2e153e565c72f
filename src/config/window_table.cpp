/*
 * Turns each window's list of permission references into a table from call name to grants, then
 * judges page calls against that table. The resolver follows a reference through default sets down
 * to single commands and files a grant under the name call_name gives, which is the same string
 * resolve_access receives from a page. Resolution stops at the first bad reference, so a misspelt
 * permission yields an error instead of a partial table. At call time a matching denial outweighs
 * any grant, and a command without a fitting grant is refused.
 */
#include "src/config/window_table.h"

#include <fnmatch.h>

#include <string>

namespace tessaly::config {
namespace {

void add_app_allows(Capability &cap, std::span<const std::string_view> commands) {
  for (std::string_view c : commands)
    cap.permissions.push_back("allow-" + permission_suffix(c));
}

struct PermissionRef {
  std::string group;
  std::string identifier;
};

// Splits at the last colon because group keys may contain one: "core:window:allow-set-size" gives
// "core:window" and "allow-set-size", where the first colon would give the group "core".
PermissionRef split_ref(std::string_view ref) {
  const auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {std::string(kAppGroupKey), std::string(ref)};
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// An empty list matches nothing, so a grant with no webview patterns can apply only through its
// window patterns.
bool matches_any(const std::vector<LabelPattern> &patterns, std::string_view label) {
  for (const LabelPattern &p : patterns)
    if (p.matches(label)) return true;
  return false;
}

// Keeps references to the catalogue and the caller's table, so both must outlive it. Grants add up
// over successive calls.
class Resolver {
public:
  Resolver(const PermissionCatalogue &catalogue, WindowPermissionTable &table)
      : catalogue_(catalogue), table_(table) {}

  // Recurses through default sets and appends one grant per command reached. Grants written before
  // a failure stay in the table; resolve_capabilities discards it in that case.
  Status grant(std::string_view ref, const LabelPattern &window, int depth = 0) {
    // Bounds the recursion by depth instead of tracking visited sets. The longest chain in the
    // present catalogue is "core:default", "core:path:default", "core:path:allow-join", which
    // reaches depth 2; a set that contains itself stops at depth 5.
    if (depth > 4) return fail("permissions: \"{}\" refers to itself", ref);
    const PermissionRef r = split_ref(ref);
    const auto group = catalogue_.find(r.group);
    if (group == catalogue_.end()) return fail("permissions: no group \"{}\"", r.group);
    if (r.identifier == "default") {
      if (!group->second.default_set)
        return fail("permissions: \"{}\" has no default set", r.group);
      for (const std::string &member : group->second.default_set->permissions) {
        // Members of a default set are the group's own identifiers or references elsewhere.
        const std::string next = member.find(':') == std::string::npos && r.group != kAppGroupKey
                                     ? r.group + ":" + member
                                     : member;
        if (auto ok = grant(next, window, depth + 1); !ok) return ok;
      }
      return {};
    }
    const auto permission = group->second.permissions.find(r.identifier);
    if (permission == group->second.permissions.end())
      return fail("permissions: no permission \"{}\" in \"{}\"", r.identifier, r.group);
    // Repeats are kept. The main window holds both "store:default" and "store:allow-get", so
    // "plugin:store|get" receives two equal grants. The grant's origin stays at its default,
    // Local.
    for (const std::string &command : permission->second.allowed)
      table_[call_name(r.group, command)].push_back(
          CommandGrant{.origin = {}, .windows = {window}, .webviews = {}, .scope = {}});
    return {};
  }

private:
  const PermissionCatalogue &catalogue_;
  WindowPermissionTable &table_;
};

} // namespace

bool LabelPattern::matches(std::string_view label) const {
  // fnmatch needs a terminated string, which a view does not promise.
  const std::string subject(label);
  return ::fnmatch(text.c_str(), subject.c_str(), 0) == 0;
}

// Checks just two things, that the text is not empty and that each "[" is closed: "[a-z" ends at
// depth 1 and is rejected. A "]" with no open bracket is an ordinary character and does not lower
// the count.
Result<LabelPattern> compile_label_pattern(std::string_view text) {
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
  }
  if (text.empty() || depth != 0) return fail("permissions: bad window pattern \"{}\"", text);
  return LabelPattern{std::string(text)};
}

std::vector<Capability> window_capabilities() {
  Capability main{.window = "main",
                  .permissions = {"core:default", "store:default", "store:allow-get",
                                  "core:app:allow-set-app-theme", "core:window:allow-hide",
                                  "core:window:allow-set-always-on-top",
                                  "core:window:allow-set-focus", "core:window:allow-set-min-size",
                                  "core:window:allow-set-position", "core:window:allow-set-size",
                                  "core:window:allow-show", "global-shortcut:allow-is-registered",
                                  "global-shortcut:allow-register",
                                  "global-shortcut:allow-unregister"}};
  // Passes the whole command array, so a name added to kAppCommands is open to the main window at
  // once.
  add_app_allows(main, kAppCommands);
  Capability quicktodo{.window = "quicktodo", .permissions = {"core:event:default"}};
  // These must also appear in kAppCommands, or resolving the capabilities fails with "no
  // permission".
  const std::string_view quicktodo_commands[] = {"add_todo", "hide_quick_todo"};
  add_app_allows(quicktodo, quicktodo_commands);
  Capability voicebar{.window = "voicebar", .permissions = {"core:event:default"}};
  const std::string_view voicebar_commands[] = {"copy_unpasted"};
  add_app_allows(voicebar, voicebar_commands);
  return {
      {.window = "callbanner", .permissions = {"core:event:default"}},
      std::move(main),
      {.window = "polishchanges", .permissions = {"core:event:default"}},
      std::move(quicktodo),
      std::move(voicebar),
  };
}

Result<WindowPermissionTable> resolve_capabilities(const PermissionCatalogue &catalogue,
                                                   const std::vector<Capability> &capabilities) {
  WindowPermissionTable table;
  Resolver resolver(catalogue, table);
  for (const Capability &cap : capabilities) {
    TRY(pattern, compile_label_pattern(cap.window));
    for (const std::string &ref : cap.permissions)
      TRY_VOID(resolver.grant(ref, pattern));
  }
  return table;
}

// The pointers returned point into the allowed table, so they hold only while its entries stay
// unchanged.
Result<std::vector<const CommandGrant *>>
AccessAuthority::resolve_access(std::string_view command, const CallSource &source) const {
  const auto refused = [&] { return fail("Command {} not allowed by ACL", command); };
  const bool shell_command = command.starts_with("plugin:");
  // Success with an empty list: a caller must judge by the result, not by the number of grants.
  if (!shell_command && !check_app_commands) return std::vector<const CommandGrant *>{};
  // Needed because "core:default" brings this command to the main window through core:webview's
  // default set; without this test the grant alone would let it through.
  if (command == kDevToolsCommand && !developer_tools) return refused();

  // The origin must fit, and then either the webview or the window label is enough. Grants made by
  // the resolver are Local, so a remote page matches none of them.
  const auto in_window = [&](const CommandGrant &g) {
    const bool origin_fits =
        source.local ? g.origin.kind == OriginKind::Local
                     : g.origin.kind == OriginKind::Remote &&
                           ::fnmatch(g.origin.url_pattern.c_str(), source.url.c_str(), 0) == 0;
    return origin_fits &&
           (matches_any(g.webviews, source.webview) || matches_any(g.windows, source.window));
  };
  if (const auto d = denied.find(std::string(command)); d != denied.end())
    for (const CommandGrant &g : d->second)
      if (in_window(g)) return refused();

  const auto entry = allowed.find(std::string(command));
  if (entry == allowed.end()) return refused();
  std::vector<const CommandGrant *> grants;
  for (const CommandGrant &g : entry->second)
    if (in_window(g)) grants.push_back(&g);
  // The command is known but not for this source: "add_todo" has grants for "main" and
  // "quicktodo", so a call from "voicebar" ends here.
  if (grants.empty()) return refused();
  return grants;
}

} // namespace tessaly::config
