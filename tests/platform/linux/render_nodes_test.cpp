// A graphics processor to draw with is found by its render node in a /dev/dri of the test's own.
#include "src/platform/linux/render_nodes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ScopedEnv;
using tessaly::testing::TempDir;

// Each table row builds a device folder and sets the software switch, then compares
// has_render_node's answer with the expected one. Rows share nothing, as folder and variable are
// made anew in each pass.
TEST(RenderNodes, OnlyARenderNodeNotForcedToSoftwareIsAProcessorToDrawWith) {
  struct Case {
    const char *what;
    std::vector<std::string> nodes;
    bool folder;
    // "0" must count as not forced, so testing only whether the variable is set would fail the
    // last row.
    std::optional<std::string> software;
    bool expected;
  } cases[] = {
      {"a render node", {"card0", "renderD128"}, true, std::nullopt, true},
      {"a display node only (a card without rendering)", {"card0"}, true, std::nullopt, false},
      {"an empty folder", {}, true, std::nullopt, false},
      {"no folder (no DRM driver, as in a container)", {}, false, std::nullopt, false},
      {"software asked for", {"renderD128"}, true, "1", false},
      {"software asked for in words", {"renderD128"}, true, "true", false},
      {"software declined", {"renderD128"}, true, "0", true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const fs::path root = dir / "dri";
    // Without this the root path does not exist, which must give false just as an empty folder
    // does.
    if (c.folder) fs::create_directories(root);
    // Empty regular files stand in for devices, so the first row passes only while the check does
    // not insist on a real device.
    for (const std::string &node : c.nodes)
      std::ofstream(root / node) << "";
    ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software);
    EXPECT_EQ(has_render_node(root), c.expected) << c.what;
  }
}

} // namespace
} // namespace tessaly::platform::linux_backend
