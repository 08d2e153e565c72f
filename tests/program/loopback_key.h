// The key that the download host of the whole-program tests signs with, and that their build of
// the program trusts in place of the configuration's updater key.
#pragma once

#include <string_view>

namespace tessaly::testing {

inline constexpr std::string_view kLoopbackKeySeed = "tessaly whole-program tests";

} // namespace tessaly::testing
