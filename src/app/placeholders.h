// Every stand-in for work that has not landed, one per line: what stands in (where), and what
// replaces it.
// - No call watcher or deep-link listener set up: call detection, deep links.
// - `PendingUpdate` (here): empty; "download_update" and "install_downloaded_update" fill it.
// - The voice setup's `ready_engine` (setup/voice_models.cpp): unread; recording asks the status.
// - Recording without call participants: call detection.
// - Recording without `CallEnded` from a call watcher: call detection.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace tessaly::app {

// The downloaded update waiting to be installed.
struct PendingUpdate {
  std::mutex lock;
  std::optional<std::filesystem::path> downloaded;
};

} // namespace tessaly::app
