// The "running" marker in the roaming data folder: setup writes it at every start with the
// recognition back-end in use, and only an orderly end removes it, so finding it at a launch
// tells of a run that did not end in order. The exit, the restart and the update install
// remove it through clear_running_marker.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessaly::commands {

inline constexpr std::string_view kRunningMarkerFile = "running";

// Deletes "running" in `folder`; every failure, a missing file included, is ignored.
void clear_running_marker(const std::filesystem::path &folder);

} // namespace tessaly::commands
