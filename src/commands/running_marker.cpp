/*
 * Removes the marker through the error_code overload, so a failed removal does not throw.
 */
#include "src/commands/running_marker.h"

namespace tessaly::commands {

void clear_running_marker(const std::filesystem::path &folder) {
  std::error_code ignored;
  std::filesystem::remove(folder / kRunningMarkerFile, ignored);
}

} // namespace tessaly::commands
