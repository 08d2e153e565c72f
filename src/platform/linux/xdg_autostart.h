// Launch at login through an XDG autostart entry: "tessaly.desktop" in the "autostart" folder
// of $XDG_CONFIG_HOME (else ~/.config), which the desktop session starts at login.
#pragma once

#include "src/platform/autostart.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tessaly::platform::linux_backend {

// The entry's Exec line: the program quoted as the desktop-entry rules ask, so no character of
// its path is read as a field code or a separator; a path with a "%" is run through env.
std::string desktop_exec_line(const std::filesystem::path &program);

// `program` is what the entry starts (the running executable by default).
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path program = {});

} // namespace tessaly::platform::linux_backend
