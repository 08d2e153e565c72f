// The hand-over of the tool server to Claude Desktop and Cursor: Claude's extension bundle
// "Tessaly.mcpb" (a ZIP holding a manifest, a small Node.js launcher and an icon), Cursor's
// install link carrying the server entry, and whether the extension is installed in Claude.
#pragma once

#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tessaly::mcp::bundle {

using Json = nlohmann::ordered_json;

// `executable`: the program that makes the bundle, which the launcher runs while it is there
// (a source build runs from wherever it was built) before it looks where Tessaly is installed.
// Failures read "Couldn't prepare the Claude extension: {}".
Status write_claude_extension(const std::filesystem::path &path, const std::string &version,
                              const std::string &executable);

Json extension_manifest(const std::string &version, const std::string &executable);
Json tools_to_json(const Json &tool_list);

// "cursor://anysphere.cursor-deeplink/mcp/install?name=tessaly&config=…"
std::string cursor_install_link(const std::string &executable);

// True when "Claude Extensions" in `config_folder` holds an entry whose name ends in "tessaly".
bool claude_extension_status(const std::filesystem::path &config_folder);

// The launcher script and the icon as stored in the program.
std::string_view launcher_script();
std::string_view extension_icon();

} // namespace tessaly::mcp::bundle
