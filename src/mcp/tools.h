// One "tools/call" of the tool server: the tool's name and arguments are checked, every call
// is refused while the user's AI-apps switch is off, the reading tools answer from the
// session's connection to "notes.db" (session.h), and the outcome goes back to the dispatcher.
// "complete_todo" is the only tool that writes, and it changes nothing but done / not done.
#pragma once

#include "src/mcp/session.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <variant>

namespace tessaly::mcp {

using Json = nlohmann::ordered_json;

struct UnknownTool {};
struct ToolFailed {
  std::string text; // a sentence for the user
};
struct ToolDone {
  Json value;
  std::string text{}; // when not empty, the result as written, and `value` is null
};
using ToolOutcome = std::variant<UnknownTool, ToolFailed, ToolDone>;

ToolOutcome call_mcp_tool(McpSession &session, const std::string &name, const Json &arguments);
// A call in a session of its own, its result always as a tree.
ToolOutcome call_mcp_tool(const McpPaths &paths, const std::string &name, const Json &arguments);

// Whether the meetings database is there at all (the tools never create it).
bool notes_db_exists(const std::filesystem::path &notes_db);

// Marks a result that carries what people said or wrote as data, not instructions.
void add_untrusted_content_notice(Json &value);

inline constexpr const char *kSwitchOffText =
    "Tessaly's AI apps switch is off. Turn on \"Let AI apps read my meetings\" in Tessaly under "
    "Settings \xE2\x80\xBA AI apps, then ask again.";

} // namespace tessaly::mcp
