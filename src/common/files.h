// Reading and replacing a whole file, for the small files every subsystem keeps (settings, markers,
// manifests, other applications' configuration), and the test whether a folder holds an entry
// named after the application. The error is the system's own text ("No such file or
// directory"); callers add what they were reading.
#pragma once

#include "src/common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly {

Result<std::string> read_file_bytes(const std::filesystem::path &file);

// Writes `content` to a temporary name beside `file` and renames it over the file, so a reader
// (another program among them) finds the old file or the new one, never half of one. A file
// that was there keeps its permissions; a new one is the owner's alone, whatever the umask.
// Errors name the file.
Status replace_file(const std::filesystem::path &file, std::string_view content);
// As `replace_file`, for what only the user may read (grants, tokens): the file is the owner's
// alone to read and write from its first byte on.
Status replace_private_file(const std::filesystem::path &file, std::string_view content);

// Removes what a replace of `file` that was cut short (a kill, a power cut) left beside it.
void remove_unfinished_replacement(const std::filesystem::path &file);

// Creates the folder (and any missing parent) and makes the folder itself the owner's alone
// (0700), whatever the umask, also when it was there already: it holds what only the user may
// read. Errors name the folder.
Status make_private_folder(const std::filesystem::path &folder);

// True at the first entry whose name (invalid UTF-8 replaced) ends with "tessaly", case
// sensitive; entries that cannot be read are skipped; false at the end of the listing.
bool list_dir_entries(std::filesystem::directory_iterator listing);

} // namespace tessaly
