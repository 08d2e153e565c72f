/*
 * Turns a marker left by the previous run into a crash event, then overwrites it with the current
 * engine's name.
 */
#include "src/app/launch_files.h"

#include "src/commands/running_marker.h"
#include "src/common/files.h"
#include "src/common/log.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop::metrics"};

constexpr std::array<std::string_view, 3> kEngineNames = {"parakeet", "whisper-turbo",
                                                          "whisper-small"};

} // namespace

std::optional<cloud::AnalyticsEvent> take_running_marker(const std::filesystem::path &roaming,
                                                         std::string_view engine,
                                                         std::string_view hardware_class) {
  const auto marker = roaming / commands::kRunningMarkerFile;
  std::optional<cloud::AnalyticsEvent> crash;
  // Must come before the write below, which replaces the previous run's name. Without a readable
  // marker there is no event.
  if (const auto read = read_file_bytes(marker)) {
    const std::string &previous = *read;
    // The match is exact, so "parakeet" followed by a line break, or an unknown name, yields no
    // event.
    for (std::string_view name : kEngineNames)
      if (previous == name)
        crash = cloud::metric_to_analytics_event(cloud::metric::Crash{}, previous, hardware_class);
  }
  // A failed write is only logged, and the crash event already found is still returned.
  if (Status written = replace_private_file(marker, engine); !written)
    logger.warn("metrics: could not write the running marker: {}", written.error().message);
  return crash;
}

} // namespace tessaly::app
