// Meeting windows read for real: a GTK program whose windows look like a Teams call, a Zoom
// call and a Meet tab, on a private X server with AT-SPI on a private session bus. The windows
// come from the X11 window list, their element trees through the AT-SPI backend, the readers
// find the people and the speaker, and a change of speaker in the program shows at the next
// look.
#include "src/platform/linux/atspi_ui_tree.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/recording/call/apps.h"
#include "src/recording/call/readers.h"
#include "src/recording/call/titles.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace tessaly::recording::call {
namespace {

using platform::TopWindow;
using platform::UiElement;
using People = std::vector<std::pair<std::string, bool>>;
using Names = std::vector<std::string>;

constexpr std::size_t kMax = 4000;

People people_of(const CallPeople &read) {
  People out;
  for (const auto &p : read.participants)
    out.emplace_back(p.name, p.me);
  return out;
}

const UiElement *find(const std::vector<UiElement> &elements, std::string_view name) {
  auto it = std::find_if(elements.begin(), elements.end(),
                         [&](const UiElement &e) { return e.name == name; });
  return it == elements.end() ? nullptr : &*it;
}

struct MeetingWindows {
  tessaly::testing::ChildProcess app{{TESSALY_PARTICIPANTS_WINDOW}};
  std::shared_ptr<platform::UiTree> tree = platform::linux_backend::make_atspi_ui_tree();

  std::shared_ptr<platform::DesktopWindows> desktop =
      platform::linux_backend::make_x11_desktop_windows();

  // The program's window of that title, as the window list shows it.
  TopWindow window(const std::string &title) {
    for (auto &listed : process_windows(*desktop, static_cast<std::uint32_t>(app.pid())))
      if (listed.title == title) return listed;
    ADD_FAILURE() << "no window titled " << title;
    return {};
  }
  std::vector<UiElement> look(const std::string &title) {
    return tree->collect(window(title), kMax);
  }

  // The program's windows are up and their trees have reached the accessibility registry
  // (a little after the windows show).
  bool up() {
    bool ready = false;
    while (auto line = app.read_line(20000))
      if ((ready = *line == "ready")) break;
    if (!ready) return false;
    for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < give_up;) {
      if (find(look("Meet - abc-defg-hij - Google Chrome"), "Leave call")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void speaker(const std::string &name) {
    ASSERT_TRUE(app.write("speaker " + name + "\n"));
    ASSERT_EQ(app.read_line(20000), "ok");
  }
};

TEST(AtspiUiTree, ReadsTheMeetingWindowsAndSeesTheSpeakerChange) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  MeetingWindows w;
  ASSERT_TRUE(w.up()) << "the meeting windows never showed on the AT-SPI bus";

  const std::string teams_title = "Weekly Sync | Microsoft Teams";
  auto teams = w.look(teams_title);
  ASSERT_FALSE(teams.empty());
  EXPECT_EQ(teams.front().role, "AXWindow");
  EXPECT_EQ(teams.front().name, teams_title);
  ASSERT_TRUE(find(teams, "Mic"));
  EXPECT_EQ(find(teams, "Mic")->role, "AXButton") << "a toggle button";
  ASSERT_TRUE(find(teams, "Share"));
  EXPECT_FALSE(find(teams, "Share")->enabled);
  EXPECT_TRUE(find(teams, "Hang up")->enabled);
  ASSERT_TRUE(find(teams, "Meeting controls"));
  EXPECT_EQ(find(teams, "Meeting controls")->role, "") << "a label";
  EXPECT_EQ(title_shows_meeting("Microsoft Teams", teams.front().name), TitleVerdict::Meeting);
  EXPECT_EQ(ui_shows_call_controls("Microsoft Teams", teams), ControlsVerdict::InCall);
  auto read = teams_people(teams);
  EXPECT_EQ(people_of(read), (People{{"Ann Lee", false}, {"Sam", true}}));
  EXPECT_EQ(read.speaking, Names{"Sam"});
  EXPECT_EQ(window_title_words("Microsoft Teams", teams), Names{});

  auto zoom = w.look("Zoom Meeting");
  ASSERT_FALSE(zoom.empty());
  EXPECT_EQ(zoom.front().name, "Zoom Meeting");
  EXPECT_EQ(ui_shows_call_controls("Zoom", zoom), ControlsVerdict::InCall);
  read = zoom_people(zoom);
  EXPECT_TRUE(read.tiles_seen);
  EXPECT_EQ(people_of(read),
            (People{{"Ann Lee", false}, {"Bo Chen", false}, {"Zo\u00EB Ng", false}}));
  EXPECT_EQ(read.speaking, Names{"Ann Lee"});

  auto browser = w.look("Meet - abc-defg-hij - Google Chrome");
  const auto pages = std::count_if(browser.begin(), browser.end(),
                                   [](const UiElement &e) { return e.role == "AXWebArea"; });
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(std::count_if(browser.begin(), browser.end(), is_meet_page), 1);
  EXPECT_EQ(ui_shows_call_controls("Google Chrome", browser), ControlsVerdict::InCall);
  read = meet_people(browser);
  EXPECT_EQ(people_of(read), (People{{"Ann Lee", false}, {"Bo Chen", false}}));
  EXPECT_EQ(read.speaking, Names{});

  // Under a budget the elements are the walk's first ones, the window's element first.
  for (std::size_t budget : {1u, 3u, 9u}) {
    const auto some = w.tree->collect(w.window(teams_title), budget);
    ASSERT_EQ(some.size(), budget);
    for (std::size_t i = 0; i < budget; ++i)
      EXPECT_EQ(some[i].name, teams[i].name) << budget << " " << i;
  }

  w.speaker("Ann Lee");
  read = teams_people(w.look(teams_title));
  EXPECT_EQ(people_of(read), (People{{"Ann Lee", false}, {"Sam", true}}));
  EXPECT_EQ(read.speaking, Names{"Ann Lee"});

  w.speaker("Bo Chen");
  EXPECT_EQ(zoom_people(w.look("Zoom Meeting")).speaking, Names{"Bo Chen"});
  EXPECT_EQ(meet_people(w.look("Meet - abc-defg-hij - Google Chrome")).speaking, Names{"Bo Chen"});
  EXPECT_EQ(teams_people(w.look(teams_title)).speaking, Names{});
}

TEST(AtspiUiTree, AWindowOfNoKnownProgramOrTitleIsEmpty) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  MeetingWindows w;
  ASSERT_TRUE(w.up());
  // The program has three frames, so a title none of them has names none.
  const auto pid = static_cast<std::uint32_t>(w.app.pid());
  EXPECT_TRUE(w.tree->collect({.id = 0, .pid = pid, .title = "Another window"}, kMax).empty());
  EXPECT_TRUE(w.tree->collect({.id = 0, .pid = 0, .title = "Zoom Meeting"}, kMax).empty());
  EXPECT_TRUE(w.tree->collect(w.window("Zoom Meeting"), 0).empty());
}

// A program that stops answering (hung, or stopped in a debugger) costs its caller a bounded
// wait and an empty answer; once it answers again, so does its tree.
TEST(AtspiUiTree, AProgramThatStopsAnsweringIsGivenUpAndReadAgainLater) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  MeetingWindows w;
  ASSERT_TRUE(w.up());
  const TopWindow zoom = w.window("Zoom Meeting");
  w.app.kill(SIGSTOP);
  EXPECT_TRUE(w.tree->collect(zoom, kMax).empty());
  w.app.kill(SIGCONT);
  const auto elements = w.tree->collect(zoom, kMax);
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(elements.front().name, "Zoom Meeting");
  EXPECT_EQ(zoom_people(elements).speaking, Names{"Ann Lee"});
}

// Questions from many threads at once are all answered, each with its own window's tree.
TEST(AtspiUiTree, AnswersCallersOnAnyThread) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  MeetingWindows w;
  ASSERT_TRUE(w.up());
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&, i] {
      const std::string title = i % 2 ? "Zoom Meeting" : "Weekly Sync | Microsoft Teams";
      const auto elements = w.look(title);
      if (!elements.empty() && elements.front().name == title) ++right;
    });
  for (auto &t : callers)
    t.join();
  EXPECT_EQ(right.load(), 6);
}

} // namespace
} // namespace tessaly::recording::call
