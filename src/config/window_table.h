// Which window may call which command: the capabilities of the five windows resolved against
// the permission catalogue into one table keyed by the call name ("add_todo",
// "plugin:window|set_size"), and the access decision the shell makes for every call from a
// page. A grant names a window label, so it applies to whatever window bears that label.
#pragma once

#include "src/common/result.h"
#include "src/config/permissions.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::config {

// A window-label pattern in glob syntax ("*", "**", "?", "[a-z]"), checked once when built.
struct LabelPattern {
  std::string text;
  bool matches(std::string_view label) const;
};
Result<LabelPattern> compile_label_pattern(std::string_view text);

enum class OriginKind { Local, Remote };

struct CallOrigin {
  OriginKind kind = OriginKind::Local;
  std::string url_pattern; // Remote only
};

struct CommandGrant {
  CallOrigin origin;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope;
};

using WindowPermissionTable = std::map<std::string, std::vector<CommandGrant>>;

// A window's capability: the permissions it holds, as "group:identifier" references (a bare
// identifier names the application's group; "group:default" its default set).
struct Capability {
  std::string window;
  std::vector<std::string> permissions;
};

inline constexpr std::string_view kWindowLabels[] = {"callbanner", "main", "polishchanges",
                                                     "quicktodo", "voicebar"};
inline constexpr std::string_view kDevToolsCommand = "plugin:webview|internal_toggle_devtools";

std::vector<Capability> window_capabilities();
Result<WindowPermissionTable> resolve_capabilities(const PermissionCatalogue &catalogue,
                                                   const std::vector<Capability> &capabilities);

// Where a call comes from: the application's own pages, or a page loaded from elsewhere.
struct CallSource {
  std::string window;
  std::string webview;
  bool local = true;
  std::string url; // for a remote page
};

struct AccessAuthority {
  PermissionCatalogue catalogue;
  WindowPermissionTable allowed;
  WindowPermissionTable denied;
  std::map<std::uint64_t, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
  bool check_app_commands = true;
  // The web inspector opens only in a development build.
  bool developer_tools = false;

  // The grants that let this call through, or "Command {} not allowed by ACL".
  Result<std::vector<const CommandGrant *>> resolve_access(std::string_view command,
                                                           const CallSource &source) const;
};

} // namespace tessaly::config
