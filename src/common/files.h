// Reading a whole file, for the small files every subsystem keeps (settings, markers,
// manifests, other applications' configuration). The error is the system's own text
// ("No such file or directory"); callers add what they were reading.
#pragma once

#include "src/common/result.h"

#include <filesystem>
#include <string>

namespace tessaly {

Result<std::string> read_file_bytes(const std::filesystem::path &file);

} // namespace tessaly
