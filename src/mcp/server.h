// The tool server of "tessaly --mcp": speaks the Model Context Protocol over standard input
// and output until its input ends, and returns the process's exit status.
#pragma once

namespace tessaly {

int run_mcp_server();

} // namespace tessaly
