// A small "notes.db" for the tool-server tests, made by the store's own code (schema and notes)
// in a temporary data folder, with settings that switch the AI apps on.
#pragma once

#include "src/mcp/tools.h"
#include "tests/support/temp_dir.h"

#include <cstdint>

namespace tessaly::mcp::testing {

struct MeetingsFixture {
  MeetingsFixture();

  tessaly::testing::TempDir dir;
  tessaly::testing::ScopedDataFolders folders{dir.path()};
  McpPaths paths;

  // 2025-06-18 09:00 UTC, ready, with outputs, transcript, speakers, project "Alpha".
  std::int64_t budget = 0;
  // 2025-06-17 10:00 UTC twice (same start), no outputs.
  std::int64_t sync_a = 0, sync_b = 0;
  std::int64_t todo_mine = 0, todo_waiting = 0, todo_done = 0, todo_deleted = 0;

  void set_ai_apps(const char *settings_json) const;
};

} // namespace tessaly::mcp::testing
