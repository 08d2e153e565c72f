// The "running" marker at launch: a marker left by the previous run names the back-end of a
// run that did not end in order, which becomes a "crash" event for the front end; the marker is
// then written again with the current back-end and stays until the orderly end.
#pragma once

#include "src/cloud/metrics/metric.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaly::app {

// Reads the previous marker in `roaming` and writes the current one. The crash event when the
// previous marker held exactly a back-end name ("parakeet", "whisper-turbo", "whisper-small").
std::optional<cloud::AnalyticsEvent> take_running_marker(const std::filesystem::path &roaming,
                                                         std::string_view engine,
                                                         std::string_view hardware_class);

} // namespace tessaly::app
