// The feedback link that the front end opens in the user's mail program, and the text that
// names this system in it and in error reports.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::commands {

// The kernel's version as "{major}.{minor}.{patch}" ("6.1.0"), "Unknown" when it cannot be
// read. Computed once per process and shared by every thread.
const std::string &os_version_string();

// The version numbers at the start of a kernel release text ("6.1.0-18-amd64" -> "6.1.0");
// "Unknown" when it starts with none.
std::string os_version_from_release(std::string_view release);

// "mailto:{address}?subject=Tessaly%20feedback&body=..." with the product, its version and
// the system in the body.
std::string feedback_link(std::string_view address, std::string_view os_version);

// The build-time feedback address.
std::string_view feedback_address();

} // namespace tessaly::commands
