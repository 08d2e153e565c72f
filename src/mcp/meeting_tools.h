// The three reading tools over the meetings: "list_meetings" by day range and project,
// "search_meetings" by words with a snippet showing where, and "get_meeting" with its notes and,
// when asked, its transcript. They only read, on the connection their call opened; every
// statement is prepared once per call and rows are read before the per-row queries run.
#pragma once

#include "src/mcp/tool_arguments.h"

#include <string>
#include <string_view>

namespace tessaly::db {
class Connection;
}

namespace tessaly::mcp {

// The one statement of "list_meetings": the meetings of a day range and project (?1 to ?3),
// newest first, at most ?4 of them, each with its speaker count and its project names (a JSON
// array, by name) read once picked.
std::string meeting_list_query();

ToolResult list_meetings(db::Connection &connection, const Json &arguments);
ToolResult search_meetings(db::Connection &connection, const Json &arguments);
ToolResult get_meeting(db::Connection &connection, const Json &arguments);

} // namespace tessaly::mcp
