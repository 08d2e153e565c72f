// The configuration the desktop shell is built from: product identity, the one window that
// exists at start ("main"), the content security policy of the embedded pages, and the settings
// of the deep-link and updater plugins. Everything is compiled in; nothing read at run time
// changes it. Settings that only matter on another desktop are kept so the record stays whole,
// and the shell says where it applies or skips each one.
#pragma once

#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::config {

// The scheme under which the shell serves the embedded front end ("tessaly://localhost/...").
// It is the front end's only origin: WebKitGTK sends "http://tessaly.localhost" to the loopback
// address, where any local process could answer.
inline constexpr std::string_view kFrontEndScheme = "tessaly";
inline constexpr std::string_view kLocalHost = "localhost";
// The shell's IPC origin, named in connect-src.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
inline constexpr std::string_view kAnalyticsHost = "https://analytics.tessaly.app";
inline constexpr std::string_view kAnalyticsAssetsHost = "https://analytics-assets.tessaly.app";
inline constexpr std::string_view kDownloadsHost = "https://downloads.tessaly.app";
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420";
inline constexpr std::string_view kDeepLinkScheme = "brevant";

struct WindowSettings {
  std::string label;
  bool create = true;
  std::string page;
  bool drag_drop = true;
  bool center = false;
  std::optional<int> x, y;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
};

struct SecuritySettings {
  std::string csp;
  std::vector<std::string> dangerous_disable_asset_csp_modification; // directives kept as written
  bool freeze_prototype = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey; // base64 of a minisign public-key file
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_object = false;
  std::string front_end_dist;
  std::string dev_url;
  std::vector<std::string> icons;
  nlohmann::ordered_json plugins; // one object per plugin name
  UpdaterSettings updater;
  std::vector<std::string> deep_link_schemes;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  friend bool operator==(const SemVer &, const SemVer &) = default;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// "1.5.5", "2.0.0-rc.1+7": numeric parts without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// The policy text in directive order; `script_hashes` go after "'self'" in script-src.
std::string content_security_policy(std::span<const std::string_view> script_hashes = {});

AppConfiguration app_configuration();
Result<PackageDetails> package_details(const AppConfiguration &config);

} // namespace tessaly::config
