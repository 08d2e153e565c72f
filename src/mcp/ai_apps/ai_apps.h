// The tool server's entry in other AI applications (Claude Desktop, Cursor): writing it into
// their JSON configuration files (a backup first, then a temporary file renamed over the
// original), the snippet to paste by hand, the install bundle or link handed to the system's
// opener, the status of each application, and taking the entry out again. These files belong
// to the other applications: one that is not a JSON object is never rewritten, and every
// member of it other than our entry keeps its value and its place.
#pragma once

#include "src/common/result.h"
#include "src/platform/opener.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::mcp::ai_apps {

using Json = nlohmann::ordered_json;

enum class AiApp { Claude, Cursor };

struct AiAppPaths {
  std::filesystem::path claude_config;
  std::filesystem::path cursor_config;
  std::vector<std::filesystem::path> claude_installs;
  std::vector<std::filesystem::path> cursor_installs;
  bool is_pc = false;
};

// "claude" or "cursor" exactly; otherwise "Unknown app: {}".
Result<AiApp> parse_ai_app(std::string_view id);
std::string_view ai_app_display_name(AiApp app);

// Fails with "Couldn't find your home folder.".
Result<AiAppPaths> ai_app_paths();
std::filesystem::path ai_app_config_file(AiApp app, const AiAppPaths &paths);
bool ai_app_installed(AiApp app, const AiAppPaths &paths);

// Fails with "Couldn't find Tessaly's own path: {}".
Result<std::string> own_exe_path();

Result<Json> read_ai_app_config(const std::filesystem::path &path);
Result<Json *> mcp_servers_object(Json &config, const std::filesystem::path &path);
Json mcp_server_entry(const std::string &exe);
std::string backup_stamp();
// The backup's path, or nothing when there was no file to back up.
Result<std::optional<std::string>> write_ai_app_config(const std::filesystem::path &path,
                                                       const Json &config,
                                                       const std::string &stamp);

// The command bodies.
Result<Json> ai_apps_status();
Result<Json> ai_apps_snippet();
Result<Json> ai_app_add(std::string_view app);
Result<Json> ai_app_install(std::string_view app, platform::SystemOpener &opener);
Result<Json> ai_app_remove(std::string_view app);

} // namespace tessaly::mcp::ai_apps
