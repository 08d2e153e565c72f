// The call tables and their probes on the fake desktop: the name rule as a table (file names
// against containment, consent-store paths, Linux executables, Unicode letter case), ties
// decided by table order, an application's rows across both tables, the one warning of an
// empty process list, and the window probes (only visible titled windows count).
#include "src/recording/call/apps.h"

#include "src/platform/fake/fake_desktop_windows.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::recording::call {
namespace {

using platform::fake::FakeDesktopWindows;
using platform::fake::FakeProcessTable;
using tessaly::testing::LogCapture;

// The first row of either table with this pattern.
AppPattern row(std::string_view pattern) {
  for (const auto table : {meeting_apps(), browser_apps()})
    for (const auto &r : table)
      if (r.pattern == pattern) return r;
  ADD_FAILURE() << "no row " << pattern;
  return {};
}

FakeDesktopWindows::Window window(platform::WindowId id, std::uint32_t pid, std::string title) {
  return {.top = {.id = id, .pid = pid, .title = std::move(title)},
          .frame = {},
          .scale = 1.0,
          .maximized = false};
}

TEST(CallApps, TablesKeepTheirRowsInOrderAndAddTheLinuxNames) {
  const std::vector<std::pair<std::string_view, std::string_view>> meeting{
      {"zoom.us", "Zoom"},
      {"Zoom.exe", "Zoom"},
      {"Microsoft Teams", "Microsoft Teams"},
      {"ms-teams.exe", "Microsoft Teams"},
      {"MSTeams_", "Microsoft Teams"},
      {"Webex", "Webex"},
      {"FaceTime.app/", "FaceTime"},
      {"GoTo Meeting", "GoTo Meeting"},
      {"GoToMeeting", "GoTo Meeting"},
      {"BlueJeans", "BlueJeans"},
      {"Discord", "Discord"},
      {"Jitsi Meet", "Jitsi Meet"},
  };
  const std::vector<std::pair<std::string_view, std::string_view>> browser{
      {"Google Chrome", "Google Chrome"},
      {"chrome.exe", "Google Chrome"},
      {"Microsoft Edge", "Microsoft Edge"},
      {"msedge.exe", "Microsoft Edge"},
      {"Safari.app/", "Safari"},
      {"Firefox.app/", "Firefox"},
      {"firefox.exe", "Firefox"},
      {"Arc.app/", "Arc"},
      {"Arc.exe", "Arc"},
      {"Brave Browser", "Brave"},
      {"brave.exe", "Brave"},
      {"Slack", "Slack"},
  };
  for (const auto &[table, expected] :
       {std::pair{meeting_apps(), meeting}, std::pair{browser_apps(), browser}}) {
    ASSERT_GT(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(table[i].pattern, expected[i].first) << i;
      EXPECT_EQ(table[i].app, expected[i].second) << i;
    }
    // Every added row belongs to an application the table already has, and is a whole name.
    for (std::size_t i = expected.size(); i < table.size(); ++i) {
      EXPECT_TRUE(table[i].whole_name) << table[i].pattern;
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const auto &e) {
        return e.second == table[i].app;
      })) << table[i].pattern;
    }
  }
}

TEST(CallApps, NamesMatchRowsByFileNameOrContainment) {
  struct Case {
    std::string_view name;
    std::string_view pattern;
    bool matches;
  };
  const Case cases[] = {
      // Consent-store paths write their separators as "#"; letter case never matters.
      {"C:#Users#ana#AppData#Roaming#Zoom#bin#Zoom.exe", "Zoom.exe", true},
      {"C:#Users#ana#AppData#Roaming#Zoom#bin#zoom.EXE", "Zoom.exe", true},
      {"ZoomLauncher.exe", "Zoom.exe", false},
      {"C:#Program Files#Zoom.exe#helper.exe", "Zoom.exe", false},
      {"MSTeams_8wekyb3d8bbwe", "MSTeams_", true},
      {"teams.exe", "ms-teams.exe", false},
      {"MS-TEAMS.EXE", "ms-teams.exe", true},
      {"/usr/share/Webex/webex", "Webex", true},
      {"Discord", "Discord", true},
      {"slack", "Slack", true},
      // Linux executables: whole names only.
      {"zoom", "zoom", true},
      {"/opt/zoom/zoom", "zoom", true},
      {"zoomlauncher", "zoom", false},
      {"teams-for-linux", "teams", false},
      {"teams-for-linux", "teams-for-linux", true},
      {"chrome_crashpad_handler", "chrome", false},
      {"firefox-esr", "firefox-esr", true},
      // Other systems' bundle names never match a Linux executable.
      {"zoom", "zoom.us", false},
      {"Safari", "Safari.app/", false},
  };
  for (const auto &c : cases) {
    AppPattern r{c.pattern, "App", false};
    for (const auto table : {meeting_apps(), browser_apps()})
      for (const auto &t : table)
        if (t.pattern == c.pattern) r = t;
    EXPECT_EQ(app_name_matches(c.name, r), c.matches) << c.name << " ~ " << c.pattern;
  }
  // Letter case is folded beyond A-Z, on both sides.
  EXPECT_TRUE(app_name_matches("ÉQUIPE RÉUNION", AppPattern{"Réunion", "X"}));
  EXPECT_TRUE(app_name_matches("/opt/Équipe/ÉQUIPE", AppPattern{"équipe", "X", true}));
  EXPECT_FALSE(app_name_matches("ÉQUIPES", AppPattern{"équipe", "X", true}));
}

TEST(CallApps, TheEarlierRowWinsWhateverTheOrderOfTheNames) {
  const std::vector<std::string> windows_names{"chrome.exe", "Zoom.exe"};
  EXPECT_EQ(find_meeting_app_in_use(meeting_apps(), windows_names), "Zoom");
  EXPECT_EQ(find_meeting_app_in_use(browser_apps(), windows_names), "Google Chrome");

  const std::vector<std::string> linux_names{"bash", "chromium", "zoom", "firefox-esr"};
  EXPECT_EQ(find_meeting_app_in_use(meeting_apps(), linux_names), "Zoom");
  // "chromium" comes before "firefox-esr" in the table, whatever the list's order.
  EXPECT_EQ(find_meeting_app_in_use(browser_apps(), linux_names), "Google Chrome");

  const std::vector<std::string> none{"bash", "zoomlauncher", "chrome_crashpad_handler"};
  EXPECT_EQ(find_meeting_app_in_use(meeting_apps(), none), std::nullopt);
  EXPECT_EQ(find_meeting_app_in_use(browser_apps(), none), std::nullopt);
  EXPECT_EQ(find_meeting_app_in_use(meeting_apps(), {}), std::nullopt);
}

TEST(CallApps, AnApplicationsPatternsComeFromBothTablesMeetingsFirst) {
  std::vector<std::string_view> zoom;
  for (const auto &r : app_patterns("Zoom"))
    zoom.push_back(r.pattern);
  EXPECT_EQ(zoom, (std::vector<std::string_view>{"zoom.us", "Zoom.exe", "zoom"}));
  std::vector<std::string_view> edge;
  for (const auto &r : app_patterns("Microsoft Edge"))
    edge.push_back(r.pattern);
  EXPECT_EQ(edge, (std::vector<std::string_view>{"Microsoft Edge", "msedge.exe", "msedge",
                                                 "microsoft-edge"}));
  EXPECT_TRUE(app_patterns("zoom").empty()); // display names are compared exactly
}

TEST(CallApps, AnEmptyOrNamelessProcessListWarnsOnceAndIsReturnedAsItIs) {
  LogCapture log;
  FakeProcessTable processes;
  processes.set({{"zoom", 41}, {"bash", 42}});
  EXPECT_EQ(running_process_names(processes), (std::vector<std::string>{"zoom", "bash"}));
  EXPECT_TRUE(log.messages(LogLevel::Warn).empty());

  processes.set({{"", 7}, {"<no name>", 8}});
  const auto nameless = list_processes(processes);
  ASSERT_EQ(nameless.size(), 2u);
  EXPECT_EQ(nameless[1].pid, 8u);
  processes.set({});
  EXPECT_TRUE(running_process_names(processes).empty());
  EXPECT_EQ(log.messages(LogLevel::Warn),
            (std::vector<std::string>{"call: could not list running processes"}));
}

TEST(CallApps, OnlyVisibleTitledWindowsTieAProcessToItsApplication) {
  FakeDesktopWindows windows;
  FakeProcessTable processes;
  processes.set({{"zoomlauncher", 10}, {"zoom", 20}, {"zoom", 30}, {"chromium", 40}});
  // The launcher has a titled window but is not Zoom; the first zoom process's only window
  // has no title (the fake leaves untitled windows out as the desktop does).
  windows.set(
      {window(1, 10, "Zoom Workplace"), window(2, 20, ""), window(3, 40, "Meet - abc-defg-hij")});
  EXPECT_EQ(find_app_window_process(windows, processes, row("zoom")), std::nullopt);

  windows.set({window(2, 20, ""), window(4, 30, "Zoom Meeting"), window(5, 30, "Participants"),
               window(3, 40, "Meet - abc-defg-hij")});
  EXPECT_EQ(find_app_window_process(windows, processes, row("zoom")), 30u);
  EXPECT_EQ(find_app_window_process(windows, processes, row("chromium")), 40u);
  EXPECT_EQ(find_app_window_process(windows, processes, row("firefox")), std::nullopt);

  const auto of_zoom = process_windows(windows, 30);
  ASSERT_EQ(of_zoom.size(), 2u);
  EXPECT_EQ(of_zoom[0].title, "Zoom Meeting");
  EXPECT_EQ(of_zoom[1].id, 5u);
  EXPECT_TRUE(process_windows(windows, 20).empty());
}

} // namespace
} // namespace tessaly::recording::call
