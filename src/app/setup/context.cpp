/*
 * Locates data files through the folder chosen for each name, and turns a folder that failed to
 * resolve into an exception.
 */
#include "src/app/setup/context.h"

#include "src/app/data_files.h"

#include <stdexcept>

namespace tessaly::app {

std::filesystem::path SetupContext::data_file(std::string_view name) const {
  return data_file_folder(roaming, local, name) / std::string(name);
}

// The caller's message replaces the result's own error.
std::filesystem::path resolve_folder(Result<std::filesystem::path> folder, const char *message) {
  if (!folder) throw std::runtime_error(message);
  return *folder;
}

} // namespace tessaly::app
