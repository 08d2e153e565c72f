// The tool server's JSON-RPC 2.0 dispatcher: one input line in, at most one reply out; only the
// session (session.h) outlives a message. Methods: "initialize", "ping", "tools/list",
// "tools/call".
#pragma once

#include "src/mcp/tools.h"

#include <optional>
#include <string_view>

namespace tessaly::mcp {

Json mcp_result_response(const Json &id, Json result);
Json mcp_error_response(const Json &id, int code, std::string_view message);

std::optional<Json> handle_mcp_message(McpSession &session, std::string_view line);
// A message in a session of its own.
std::optional<Json> handle_mcp_message(const McpPaths &paths, std::string_view line);
// The reply as the line written back, its id exactly as the request wrote it.
std::optional<std::string> mcp_reply_line(McpSession &session, std::string_view line);

} // namespace tessaly::mcp
