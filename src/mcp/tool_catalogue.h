// The tool server's five tools: names, the sentences that tell an AI application what each
// does and when to use it, and the JSON Schema of their arguments. "tools/list" and the
// extension bundle's manifest both take them from here, so the two never differ.
#pragma once

#include <nlohmann/json.hpp>

namespace tessaly::mcp {

// "list_meetings", "search_meetings", "get_meeting", "list_todos", "complete_todo".
nlohmann::ordered_json mcp_tool_list();

} // namespace tessaly::mcp
