// Reading a whole file, for the small files every subsystem keeps (settings, markers,
// manifests, other applications' configuration), and the test whether a folder holds an entry
// named after the application. The error is the system's own text ("No such file or
// directory"); callers add what they were reading.
#pragma once

#include "src/common/result.h"

#include <filesystem>
#include <string>

namespace tessaly {

Result<std::string> read_file_bytes(const std::filesystem::path &file);

// True at the first entry whose name (invalid UTF-8 replaced) ends with "tessaly", case
// sensitive; entries that cannot be read are skipped; false at the end of the listing.
bool list_dir_entries(std::filesystem::directory_iterator listing);

} // namespace tessaly
