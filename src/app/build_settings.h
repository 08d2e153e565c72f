// What the build fixed for this program. The executable's entry fills it from the build's
// settings and hands it to the desktop start-up (across the desktop library's entry, so it stays
// plain data); the program has no run-time override of any of it.
#pragma once

#include <string_view>

namespace tessaly {

struct BuildSettings {
  // The download host of the voice models, without a trailing "/".
  std::string_view downloads_base_url;
  // A minisign public-key text that replaces the configuration's updater key; empty keeps the
  // configuration's. Only a test build of the program gives one, for its test download host.
  std::string_view updater_public_key;
};

} // namespace tessaly
