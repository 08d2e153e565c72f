// The system opener on Linux desktops: xdg-open for files and links, started and never waited
// for (its exit is watched on a thread of its own); the file manager's D-Bus service (through
// gdbus) to show a file, else xdg-open on its folder.
#pragma once

#include "src/platform/opener.h"

#include <memory>

namespace tessaly::platform::linux_backend {

std::unique_ptr<SystemOpener> make_xdg_opener();

} // namespace tessaly::platform::linux_backend
