// The to-do tools: "list_todos" (the user's own open ones, the ones others owe, or the done
// ones) and "complete_todo", the only tool that writes: it ticks one to-do off or reopens it
// through the store's own status update, so the change is logged like one made in Tessaly.
#pragma once

#include "src/mcp/tool_arguments.h"
#include "src/mcp/tools.h"

#include <filesystem>

namespace tessaly::mcp {

ToolResult list_todos(ToolDb db, const Json &arguments);
ToolOutcome complete_todo(const std::filesystem::path &notes_db, const Json &arguments);

} // namespace tessaly::mcp
