// The tool server of "tessaly --mcp": JSON-RPC 2.0, one message per line, over standard input
// and output, until the input ends. Standard output carries protocol messages only; the few
// diagnostics go to standard error. Each tool call answers from the settings file and
// "notes.db" as they are now, so changes in the desktop application show at once; the session
// (session.h) keeps only what it can tell is still the same.
#pragma once

#include "src/mcp/tools.h"

#include <cstdio>
#include <optional>

namespace tessaly::mcp {

// 0 when the input ended; 1 when no home folder can be found or the output failed.
int run_mcp_server();

// The paths from the folder resolver, or nothing when there is no home folder.
std::optional<McpPaths> mcp_paths();

// The serving loop over any pair of streams (tests use pipes and files).
int serve_mcp(const McpPaths &paths, std::FILE *input, std::FILE *output, std::FILE *errors);

} // namespace tessaly::mcp
