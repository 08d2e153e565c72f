# The tool server of "tessaly --mcp", the extension bundle and the AI-app server entries.
tessaly_library(tessaly_mcp DIRS src/mcp src/mcp_config src/mcpb DEPS tessaly_common)
tessaly_test(tessaly_mcp_tests DIRS tests/mcp tests/mcp_config tests/mcpb DEPS tessaly_mcp)
