// The desktop application's log destination: "brevant.log" in the "logs" folder of the local
// data folder, appended to across runs, one write per line, never coloured. A file over 5 MiB
// is moved to "brevant.log.1" at start and again whenever it passes the limit during a run;
// when that move fails the log goes on appending to the same file. When no file can be opened
// the lines go to standard error, coloured unless NO_COLOR is set to a non-empty value.
#pragma once

#include "src/common/log.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tessaly::app {

inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;

struct LogSetup {
  std::shared_ptr<LogSink> sink;
  std::filesystem::path file; // empty when the destination is standard error
};

// Opens the destination for the log folder given (empty: standard error) without installing it.
LogSetup open_log(const std::filesystem::path &log_folder,
                  std::uintmax_t rotate_bytes = kLogRotateBytes);

// Resolves the log folder, opens it and installs the sink as the process-wide logger.
LogSetup install_desktop_logger();

} // namespace tessaly::app
