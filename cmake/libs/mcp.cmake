# The tool server of "tessaly --mcp".
tessaly_library(tessaly_mcp DIRS src/mcp DEPS tessaly_common)
