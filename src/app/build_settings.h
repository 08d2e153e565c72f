// What the build fixed for this program. The executable's entry fills it from the build's
// settings and hands it to the desktop start-up (across the desktop library's entry, so it stays
// plain data); the program has no run-time override of any of it.
#pragma once

#include <string_view>

namespace tessaly::app {

struct BuildSettings {
  // The download host of the voice models and the updates, without a trailing "/".
  std::string_view downloads_base_url;
  // The download host's minisign public key (base64 of the public-key file), which replaces the
  // configuration's updater key for the voice-model manifest and the update packages alike;
  // empty keeps the configuration's. A build for another host, or a test build, gives one.
  std::string_view updater_public_key;
};

} // namespace tessaly::app
