// The user's default applications in "mimeapps.list", read as GIO reads them (and xdg-open,
// which asks GIO on most desktops): the "[Default Applications]" group, a group written twice
// counting as one, a key written twice counting by its last line, and a file GIO cannot read
// counting as none at all.
#pragma once

#include "src/common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform::linux_backend {

// The first desktop entry the text names as the default for `mime_type`; none when it names
// none, or when GIO would not read the text.
std::optional<std::string> default_application(std::string_view mimeapps_text,
                                               std::string_view mime_type);

// Makes `desktop_id` the default for `mime_type` in the file, keeping the rest as written: a
// line for the type is replaced where it stands (a repeat of it dropped), else one is added at
// the end of the group, else the group is added. The file is replaced through a temporary one;
// nothing is written when the result would not read back as intended.
Status set_default_application(const std::filesystem::path &mimeapps, std::string_view mime_type,
                               std::string_view desktop_id);

// $XDG_DATA_DIRS as GIO reads it (absolute folders only), or its default when it names none.
std::vector<std::filesystem::path> xdg_data_dirs();

// Whether the system's desktop entry `desktop_id` (the first found in the "applications" folder
// of one of `data_dirs`, as GIO looks) takes `mime_type` and starts `program` itself: the entry
// a package installs for the running program, through whatever link its Exec names.
bool system_entry_starts(const std::vector<std::filesystem::path> &data_dirs,
                         std::string_view desktop_id, std::string_view mime_type,
                         const std::filesystem::path &program);

} // namespace tessaly::platform::linux_backend
