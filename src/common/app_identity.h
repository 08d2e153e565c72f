// Who the application is: the product name, its version and the identifier that names its
// folders and its credential-store service. The configuration and every path take them from
// here, so the desktop application and the tool server find the same files.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

inline constexpr std::string_view kProductName = "Tessaly";
inline constexpr std::string_view kProductVersion = "1.5.5";
inline constexpr std::string_view kAppIdentifier = "com.tessaly.desktop";

// The desktop library that the executable of `version` loads from its own folder. The version
// is part of the name so that an update can put a new library beside the one in use and switch
// the pair with the one rename of the executable (cmake names the built library the same way).
inline std::string desktop_library_file(std::string_view version) {
  return "libtessaly_desktop.so." + std::string(version);
}

// The executable's one argument that asks it for the file name of its library (the only thing
// it then writes), so that an update can check a new pair before it switches to it.
inline constexpr std::string_view kDesktopLibraryQuestion = "--desktop-library";

} // namespace tessaly
