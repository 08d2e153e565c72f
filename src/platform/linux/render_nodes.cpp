/*
 * Decides whether hardware drawing can be expected: a forced software setting settles it first,
 * otherwise one render node in the folder is enough.
 */
#include "src/platform/linux/render_nodes.h"

#include <cstdlib>
#include <string_view>

namespace tessaly::platform::linux_backend {

namespace {

// The yes that Mesa reads in its boolean settings.
bool software_gl_forced() {
  const char *value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (value == nullptr) return false;
  const std::string_view text = value;
  return text == "1" || text == "true" || text == "y" || text == "yes";
}

} // namespace

bool has_render_node(const std::filesystem::path &root) {
  if (software_gl_forced()) return false;
  std::error_code error;
  // With an error code passed, a folder that cannot be opened gives an empty range instead of an
  // exception, so the answer is false.
  for (const auto &entry : std::filesystem::directory_iterator(root, error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

} // namespace tessaly::platform::linux_backend
