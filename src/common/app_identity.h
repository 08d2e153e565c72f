// Who the application is: the product name, its version and the identifier that names its
// folders and its credential-store service. The configuration and every path take them from
// here, so the desktop application and the tool server find the same files.
#pragma once

#include <string_view>

namespace tessaly {

inline constexpr std::string_view kProductName = "Tessaly";
inline constexpr std::string_view kProductVersion = "1.5.5";
inline constexpr std::string_view kAppIdentifier = "com.tessaly.desktop";

} // namespace tessaly
