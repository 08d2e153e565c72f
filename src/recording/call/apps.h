// The meeting applications and browsers a call can be held in, and how a process or a program
// recording from the microphone is tied to one of them. The tables are searched in row order;
// each row names the application's display name, the name the rest of the program sees (call
// events, the title and control rules, the participant readers).
//
// Matching (`app_name_matches`): both texts lower-cased; a whole-name row (every pattern ending
// in ".exe", and the rows of Linux executable names) must equal the name's last component
// after "\", "/" or "#"; any other pattern must occur anywhere in the name. Rows of other
// systems' names stay in the tables and simply never match here.
#pragma once

#include "src/platform/desktop_windows.h"
#include "src/platform/processes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recording::call {

struct AppPattern {
  std::string_view pattern;
  std::string_view app;
  bool whole_name = false; // true: the name's last component must equal the pattern
  // The pattern lower-cased, as the tables' rows carry it; empty: lower-cased at each match.
  std::string_view lowered{};
};

// Names lower-cased once, to be matched against every row of the tables.
struct LoweredNames {
  explicit LoweredNames(std::span<const std::string> names);
  std::vector<std::string> names;
};

std::span<const AppPattern> meeting_apps();
std::span<const AppPattern> browser_apps();

bool app_name_matches(std::string_view name, const AppPattern &row);
// The same for a name already lower-cased.
bool lowered_name_matches(std::string_view lowered_name, const AppPattern &row);
bool any_name_matches(const LoweredNames &names, const AppPattern &row);

// The app of the first row (table order wins over name order) that matches one of `names`.
std::optional<std::string> find_meeting_app_in_use(std::span<const AppPattern> table,
                                                   std::span<const std::string> names);
std::optional<std::string> find_meeting_app_in_use(std::span<const AppPattern> table,
                                                   const LoweredNames &names);

// The rows of both tables (meeting applications first) whose display name is `app`.
std::vector<AppPattern> app_patterns(std::string_view app);

// The names of `processes.list()`, in the same order. Warns once per process
// ("call: could not list running processes") when the list is empty or every name is.
std::vector<std::string> running_process_names(platform::ProcessTable &processes);
std::vector<platform::ProcessEntry> list_processes(platform::ProcessTable &processes);

// The visible titled top-level windows of process `pid`, in listing order: of a window list
// already read, or of a fresh one.
std::vector<platform::TopWindow> process_windows(std::span<const platform::TopWindow> windows,
                                                 std::uint32_t pid);
std::vector<platform::TopWindow> process_windows(platform::DesktopWindows &windows,
                                                 std::uint32_t pid);

// The first running process matching `row` that owns a visible titled top-level window: among
// windows and processes already read, or in a fresh look at both.
std::optional<std::uint32_t>
find_app_window_process(std::span<const platform::TopWindow> windows,
                        std::span<const platform::ProcessEntry> processes, const AppPattern &row);
std::optional<std::uint32_t> find_app_window_process(platform::DesktopWindows &windows,
                                                     platform::ProcessTable &processes,
                                                     const AppPattern &row);

} // namespace tessaly::recording::call
