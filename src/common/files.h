// Reading and replacing a whole file, for the small files every subsystem keeps (settings, markers,
// manifests, other applications' configuration), and the test whether a folder holds an entry
// named after the application. The error is the system's own text ("No such file or
// directory"); callers add what they were reading.
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly {

// What a reader takes of one file unless it says otherwise: far above any file the program
// keeps, far below what would exhaust the memory.
inline constexpr std::uint64_t kReadMostBytes = 64ull * 1024 * 1024;

// Only a regular file is read (a symlink to one is followed): a device, a pipe or a socket in
// its place is refused with "{name} is not a regular file", and its open never waits for a
// writer. The size is checked by the read itself, so a file that grows while it is read still
// fails with "{name} is over {most} bytes" rather than taking the memory.
Result<std::string> read_file_bytes(const std::filesystem::path &file,
                                    std::uint64_t most_bytes = kReadMostBytes);

// The refusal of `read_file_bytes` when something other than a regular file is in the place
// of `file` (nothing is a success: the opener reports that itself). It opens nothing, so a
// pipe is never waited on.
Status check_regular_file(const std::filesystem::path &file);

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
