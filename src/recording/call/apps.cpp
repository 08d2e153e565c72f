// The meeting-application and browser tables, the name rule that ties a process or a program on
// the microphone to a row, and the plain probes (running processes, a process's windows) the
// call watcher, the recording start and the notepad placement ask. Every probe looks afresh.
#include "src/recording/call/apps.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <set>

namespace tessaly::recording::call {
namespace {

constexpr Logger logger{"brevant_desktop::call_detect"};

// Each table keeps the rows of the other systems first, in their search order, then the
// executable names the same applications have on Linux, as whole names: a short name such as
// "teams" or "brave" would otherwise match any program whose name merely contains it.
// Webex, Discord and Slack have no rows of their own: their substring rows already match an
// executable whose name contains theirs ("Discord", "slack").
constexpr std::array kMeetingApps{
    AppPattern{"zoom.us", "Zoom"},
    AppPattern{"Zoom.exe", "Zoom", true},
    AppPattern{"Microsoft Teams", "Microsoft Teams"},
    AppPattern{"ms-teams.exe", "Microsoft Teams", true},
    AppPattern{"MSTeams_", "Microsoft Teams"},
    AppPattern{"Webex", "Webex"},
    AppPattern{"FaceTime.app/", "FaceTime"},
    AppPattern{"GoTo Meeting", "GoTo Meeting"},
    AppPattern{"GoToMeeting", "GoTo Meeting"},
    AppPattern{"BlueJeans", "BlueJeans"},
    AppPattern{"Discord", "Discord"},
    AppPattern{"Jitsi Meet", "Jitsi Meet"},
    AppPattern{"zoom", "Zoom", true},
    AppPattern{"teams-for-linux", "Microsoft Teams", true},
    AppPattern{"teams", "Microsoft Teams", true},
    AppPattern{"jitsi-meet", "Jitsi Meet", true},
};

constexpr std::array kBrowserApps{
    AppPattern{"Google Chrome", "Google Chrome"},
    AppPattern{"chrome.exe", "Google Chrome", true},
    AppPattern{"Microsoft Edge", "Microsoft Edge"},
    AppPattern{"msedge.exe", "Microsoft Edge", true},
    AppPattern{"Safari.app/", "Safari"},
    AppPattern{"Firefox.app/", "Firefox"},
    AppPattern{"firefox.exe", "Firefox", true},
    AppPattern{"Arc.app/", "Arc"},
    AppPattern{"Arc.exe", "Arc", true},
    AppPattern{"Brave Browser", "Brave"},
    AppPattern{"brave.exe", "Brave", true},
    AppPattern{"Slack", "Slack"},
    AppPattern{"chrome", "Google Chrome", true},
    AppPattern{"google-chrome", "Google Chrome", true},
    AppPattern{"chromium", "Google Chrome", true},
    AppPattern{"chromium-browser", "Google Chrome", true},
    AppPattern{"msedge", "Microsoft Edge", true},
    AppPattern{"microsoft-edge", "Microsoft Edge", true},
    AppPattern{"firefox", "Firefox", true},
    AppPattern{"firefox-esr", "Firefox", true},
    AppPattern{"brave", "Brave", true},
    AppPattern{"brave-browser", "Brave", true},
};

// The part after the last "\", "/" or "#": a consent-store path writes its separators as "#".
std::string_view last_component(std::string_view name) {
  const auto cut = name.find_last_of("\\/#");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool nameless(const platform::ProcessEntry &entry) {
  return entry.name.empty() || entry.name.starts_with("<no name>");
}

// A table whose rows carry their patterns lower-cased, done once for the life of the process:
// the watcher matches every running program against every row every few seconds.
class LoweredTable {
public:
  explicit LoweredTable(std::span<const AppPattern> rows) {
    patterns_.reserve(rows.size()); // the rows' views point into these strings: never moved
    for (const auto &row : rows)
      patterns_.push_back(text::to_lower(row.pattern));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows_.push_back(rows[i]);
      rows_.back().lowered = patterns_[i];
    }
  }
  LoweredTable(const LoweredTable &) = delete;
  LoweredTable &operator=(const LoweredTable &) = delete;
  std::span<const AppPattern> rows() const { return rows_; }

private:
  std::vector<std::string> patterns_;
  std::vector<AppPattern> rows_;
};

} // namespace

std::span<const AppPattern> meeting_apps() {
  static const LoweredTable table(kMeetingApps);
  return table.rows();
}
std::span<const AppPattern> browser_apps() {
  static const LoweredTable table(kBrowserApps);
  return table.rows();
}

LoweredNames::LoweredNames(std::span<const std::string> from) {
  names.reserve(from.size());
  for (const auto &name : from)
    names.push_back(text::to_lower(name));
}

bool app_name_matches(std::string_view name, const AppPattern &row) {
  return lowered_name_matches(text::to_lower(name), row);
}

bool lowered_name_matches(std::string_view lowered_name, const AppPattern &row) {
  std::string own;
  std::string_view pattern = row.lowered;
  if (pattern.empty()) pattern = own = text::to_lower(row.pattern);
  // A pattern ending in ".exe" names a file, whatever row carries it.
  if (row.whole_name || pattern.ends_with(".exe")) return last_component(lowered_name) == pattern;
  return lowered_name.find(pattern) != std::string_view::npos;
}

bool any_name_matches(const LoweredNames &names, const AppPattern &row) {
  return std::any_of(names.names.begin(), names.names.end(),
                     [&](const std::string &name) { return lowered_name_matches(name, row); });
}

std::optional<std::string> find_meeting_app_in_use(std::span<const AppPattern> table,
                                                   std::span<const std::string> names) {
  return find_meeting_app_in_use(table, LoweredNames(names));
}

std::optional<std::string> find_meeting_app_in_use(std::span<const AppPattern> table,
                                                   const LoweredNames &names) {
  for (const auto &row : table)
    if (any_name_matches(names, row)) return std::string(row.app);
  return std::nullopt;
}

std::vector<AppPattern> app_patterns(std::string_view app) {
  std::vector<AppPattern> out;
  for (const auto table : {meeting_apps(), browser_apps()})
    for (const auto &row : table)
      if (row.app == app) out.push_back(row);
  return out;
}

std::vector<platform::ProcessEntry> list_processes(platform::ProcessTable &processes) {
  auto entries = processes.list();
  if (std::all_of(entries.begin(), entries.end(), nameless)) {
    // Once for the life of the process: the watcher asks every few seconds, and a system that
    // hides its processes would fill the log.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) logger.warn("call: could not list running processes");
  }
  return entries;
}

std::vector<std::string> running_process_names(platform::ProcessTable &processes) {
  std::vector<std::string> names;
  for (auto &entry : list_processes(processes))
    names.push_back(std::move(entry.name));
  return names;
}

std::vector<platform::TopWindow> process_windows(std::span<const platform::TopWindow> windows,
                                                 std::uint32_t pid) {
  std::vector<platform::TopWindow> out;
  for (const auto &w : windows)
    if (w.pid == pid && !w.title.empty()) out.push_back(w);
  return out;
}

std::vector<platform::TopWindow> process_windows(platform::DesktopWindows &windows,
                                                 std::uint32_t pid) {
  return process_windows(windows.visible_titled_windows(), pid);
}

std::optional<std::uint32_t>
find_app_window_process(std::span<const platform::TopWindow> windows,
                        std::span<const platform::ProcessEntry> processes, const AppPattern &row) {
  std::set<std::uint32_t> owners;
  for (const auto &w : windows)
    if (w.pid != 0 && !w.title.empty()) owners.insert(w.pid);
  if (owners.empty()) return std::nullopt;
  for (const auto &entry : processes)
    if (owners.contains(entry.pid) && app_name_matches(entry.name, row)) return entry.pid;
  return std::nullopt;
}

std::optional<std::uint32_t> find_app_window_process(platform::DesktopWindows &windows,
                                                     platform::ProcessTable &processes,
                                                     const AppPattern &row) {
  const auto listed = windows.visible_titled_windows();
  // Without a window there is no owner to look for: the process list is not read.
  if (listed.empty()) return std::nullopt;
  return find_app_window_process(listed, processes.list(), row);
}

} // namespace tessaly::recording::call
