// "export_logs": the records of the last 30 minutes from the two log files ("brevant.log.1",
// the older, then "brevant.log") copied into "Tessaly log {local date and time}.txt" in the
// Downloads folder, which is then shown in the file manager. A line whose first word is an
// RFC 3339 date-time with an offset starts a record; any other line continues the record before
// it and is kept with it, also across the two files.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::commands {

inline constexpr std::chrono::seconds kLogExportWindow{1800};

// The instant of an RFC 3339 date-time ("2026-12-19T06:00:00.123456Z", "...+01:00"); nothing
// for any other text, a date alone included.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// The lines of `sources`, in order, whose record began at or after `cutoff`, each ending in a
// line feed. Files that cannot be read are skipped.
std::string recent_log_lines(std::span<const std::filesystem::path> sources,
                             std::chrono::system_clock::time_point cutoff);

// Writes the export for `now` into `downloads` and answers its path.
Result<std::filesystem::path> export_recent_logs(const std::filesystem::path &log_folder,
                                                 const std::filesystem::path &downloads,
                                                 std::chrono::system_clock::time_point now);

void export_logs(CommandCall call);

} // namespace tessaly::commands
