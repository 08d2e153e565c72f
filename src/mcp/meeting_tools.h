// The three reading tools over the meetings: "list_meetings" by day range and project,
// "search_meetings" by words with a snippet showing where, and "get_meeting" with its notes and,
// when asked, its transcript. They only read, on the session's connection; every statement is
// prepared once per session and rows are read before the per-row queries run.
#pragma once

#include "src/mcp/session.h"
#include "src/mcp/tool_arguments.h"

#include <string>
#include <string_view>

namespace tessaly::mcp {

// The one statement of "list_meetings": the meetings of a day range and project (?1 to ?3),
// newest first, at most ?4 of them, each with its speaker count and its project names (a JSON
// array, by name) read once picked.
std::string meeting_list_query();

ToolResult list_meetings(ToolDb db, const Json &arguments);
ToolResult search_meetings(ToolDb db, const Json &arguments);
ToolResult get_meeting(ToolDb db, const Json &arguments);

} // namespace tessaly::mcp
