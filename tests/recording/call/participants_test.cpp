// The participants watcher: what a look learns from the meeting windows of fake desktop
// services (people, speaking spans, offered names, the nobody-seen warning), which windows are
// read, and its thread's stop. The reader here is scripted: every element of role "tile" is a
// participant (description "me": the user; help "speaking": speaking now).
#include "src/recording/call/participants.h"

#include "src/platform/fake/fake_desktop_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;
using platform::UiElement;

// Feeds invented meeting windows to the participants watcher and checks what it gathers. The
// helpers build elements, the fixture places them in a fake window list and a fake element tree,
// and a scripted reader turns the tiles back into people and speakers. Some tests pass looks
// straight to the update step, others take a single look through the fake desktop, and the last
// runs the real thread. Results show up in two places: the call record of the watcher, and the
// word list, names and warning flag shared with the fixture.
UiElement element(std::string role, std::string name) {
  UiElement made;
  made.role = std::move(role);
  made.name = std::move(name);
  return made;
}
UiElement window_element(std::string title) {
  return element("AXWindow", std::move(title));
}
UiElement tile(std::string name, bool me = false, bool speaking = false) {
  UiElement made = element("tile", std::move(name));
  made.description = me ? "me" : "";
  made.help = speaking ? "speaking" : "";
  return made;
}
UiElement button(std::string label) {
  UiElement made = element("AXButton", std::move(label));
  made.enabled = true;
  return made;
}

// Skips everything but tiles, so window elements and buttons never count as people. A speaking
// tile lands in both lists, as a participant and as a speaker.
recording::call::CallPeople read_tiles(std::span<const UiElement> elements) {
  recording::call::CallPeople read;
  for (const auto &element : elements) {
    if (element.role != "tile") continue;
    read.participants.push_back({element.name, element.description == "me"});
    if (element.help == "speaking") read.speaking.push_back(element.name);
  }
  return read;
}

// A look with speakers but no participants, for tests that feed the update step directly.
recording::call::CallPeople speaking(std::vector<std::string> names) {
  recording::call::CallPeople read;
  read.speaking = std::move(names);
  return read;
}

constexpr std::uint32_t kPid = 500;

// The inputs share their lists, flags and fakes with the fixture, so a test sees what a look
// writes and can change the scene between looks. The clock callback points back at the fixture,
// which must therefore outlive the inputs and any watcher built from them.
struct CallFixture {
  // The application's windows in listing order, each with its element tree (window first).
  void show(std::vector<std::pair<std::string, std::vector<UiElement>>> shown) {
    std::vector<platform::fake::FakeDesktopWindows::Window> list;
    const auto add = [&](platform::WindowId id, std::uint32_t pid, const std::string &title) {
      platform::fake::FakeDesktopWindows::Window window;
      window.top = {.id = id, .pid = pid, .title = title};
      list.push_back(window);
    };
    // Ids restart at 1 on each call, so showing a new scene replaces the trees of the earlier
    // windows instead of adding to them.
    platform::WindowId id = 1;
    for (auto &[title, elements] : shown) {
      add(id, kPid, title);
      // The window's own element goes first, the order the recorded trees have as well.
      elements.insert(elements.begin(), window_element(title));
      tree->set(id, std::move(elements));
      ++id;
    }
    // Another program's window is never read.
    add(99, 7, "Zoom Meeting");
    // Its title would pass for a Zoom meeting, so only the process id keeps the stranger out of
    // the results.
    tree->set(99, {window_element("Zoom Meeting"), tile("Stranger")});
    // The list is published last, when each listed window already has its tree.
    windows->set(std::move(list));
  }
  recording::call::ParticipantsInputs inputs(std::string app) {
    return {.app = std::move(app),
            .reader = read_tiles,
            .pid = kPid,
            .windows = windows,
            .ui_tree = tree,
            .recording_ms = [this]() -> std::optional<std::uint64_t> {
              // No time means paused; the value of the clock does not matter then.
              if (paused) return std::nullopt;
              return t.load();
            },
            .words = {words_lock, words},
            .words_at_start = words->size(),
            .people = people,
            .no_one_seen = no_one_seen,
            .check_access = false,
            .period = 300ms};
  }
  // Returns a copy made under the lock, because the watcher's thread may be changing the names.
  std::vector<std::string> people_now() {
    std::lock_guard lock(people->lock);
    return people->names;
  }

  std::shared_ptr<platform::fake::FakeDesktopWindows> windows =
      std::make_shared<platform::fake::FakeDesktopWindows>();
  std::shared_ptr<platform::fake::FakeUiTree> tree = std::make_shared<platform::fake::FakeUiTree>();
  // Atomic, like the pause flag, since the watcher's thread reads them through the clock callback
  // while the test may set them.
  std::atomic<std::uint64_t> t{10'000};
  std::atomic<bool> paused{false};
  std::shared_ptr<std::mutex> words_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> words =
      std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Kubernetes"});
  std::shared_ptr<recording::call::SharedNames> people =
      std::make_shared<recording::call::SharedNames>();
  std::shared_ptr<std::atomic<bool>> no_one_seen = std::make_shared<std::atomic<bool>>(false);
};

// A span ends at the last look that showed the speaker, not at the look that missed them. Ben is
// seen at 1,300 and missing at 1,600, so his span is 1,300 to 1,300; Ann, last seen at 1,600, gets
// 1,000 to 1,600. Returning after a gap opens a new span.
TEST(CallPeople, SpeakingSpansFollowTheLooks) {
  recording::call::WatchedCall call;
  recording::call::update_call_people(call, speaking({"Ann"}), 1000);
  recording::call::update_call_people(call, speaking({"Ann", "Ben"}), 1300); // two at once
  recording::call::update_call_people(call, speaking({"Ann"}), 1600);        // Ben's span closes
  recording::call::update_call_people(call, speaking({}), 1900);             // Ann's span closes
  recording::call::update_call_people(call, speaking({"Ben", "Ann"}), 2200); // both open anew

  EXPECT_TRUE(call.started);
  EXPECT_EQ(call.started_at, 1000u);
  // Spans stand in the order they were opened, and within one look in the order the reader gave,
  // so at 2,200 Ben comes before Ann.
  const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> expected = {
      {"Ann", 1000, 1600}, {"Ben", 1300, 1300}, {"Ben", 2200, 2200}, {"Ann", 2200, 2200}};
  ASSERT_EQ(call.spans.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(call.spans[i].name, std::get<0>(expected[i])) << i;
    EXPECT_EQ(call.spans[i].start_ms, std::get<1>(expected[i])) << i;
    EXPECT_EQ(call.spans[i].end_ms, std::get<2>(expected[i])) << i;
  }
  EXPECT_FALSE(call.seen_anything) << "speakers alone are no participants";
}

TEST(CallPeople, ParticipantsKeepTheirFirstSightingAndFlag) {
  recording::call::WatchedCall call;
  recording::call::CallPeople first;
  first.participants = {{"Ann", false}, {"Me", true}};
  recording::call::update_call_people(call, first, 5);
  recording::call::CallPeople later;
  // The flags are swapped on purpose: the first sighting decides, so Ann stays another person and
  // Me stays the user. Only Ben is new, and he goes to the end.
  later.participants = {{"Me", false}, {"Ben", false}, {"Ann", true}};
  recording::call::update_call_people(call, later, 10);
  ASSERT_EQ(call.participants.size(), 3u);
  EXPECT_EQ(call.participants[0].name, "Ann");
  EXPECT_FALSE(call.participants[0].me);
  EXPECT_EQ(call.participants[1].name, "Me");
  EXPECT_TRUE(call.participants[1].me);
  EXPECT_EQ(call.participants[2].name, "Ben");
  EXPECT_TRUE(call.seen_anything);
}

TEST(ParticipantsWatcher, ALookReadsTheMeetingWindowsOfEveryClientByTheSameRules) {
  struct Case {
    const char *app;
    const char *meeting_title; // shows the meeting
    const char *other_title;   // does not
  };
  for (const Case c :
       {Case{"Zoom", "Zoom Meeting", "Zoom Workplace"},
        Case{"Microsoft Teams", "Weekly Sync | Microsoft Teams", "Chat | Microsoft Teams"},
        Case{"Google Chrome", "Meet - abc-defg-hij", "Inbox - Mail"}}) {
    SCOPED_TRACE(c.app);
    CallFixture f;
    // The window that is not the meeting is listed first, so taking the first window of the
    // process would fail here.
    f.show({{c.other_title, {tile("Not In The Call")}},
            {c.meeting_title, {tile("Ann", false, true), tile("Ben"), tile("Me", true)}}});
    recording::call::WatchedCall call;
    ASSERT_TRUE(recording::call::look_at_call(call, f.inputs(c.app)));

    // The shared names leave the user out, while the call record keeps the user with the flag set
    // and the word list below offers that name too.
    EXPECT_EQ(f.people_now(), (std::vector<std::string>{"Ann", "Ben"}));
    ASSERT_EQ(call.participants.size(), 3u);
    EXPECT_FALSE(call.participants[0].me);
    EXPECT_FALSE(call.participants[1].me);
    EXPECT_TRUE(call.participants[2].me);
    ASSERT_EQ(call.spans.size(), 1u);
    EXPECT_EQ(call.spans[0].name, "Ann");
    EXPECT_EQ(call.spans[0].start_ms, 10'000);
    EXPECT_EQ(call.spans[0].end_ms, 10'000);
    EXPECT_EQ(*f.words, (std::vector<std::string>{"Kubernetes", "Ann", "Ben", "Me"}));
  }
}

// Both cases show the same title and the same tile, and only the hang-up button differs. Without
// it the look still counts as taken, but it yields no participant and not even the names in the
// title.
TEST(ParticipantsWatcher, AWindowWhoseTitleCannotTellIsReadWhenItShowsCallControls) {
  for (const bool in_call : {true, false}) {
    SCOPED_TRACE(in_call ? "hang-up button" : "no call controls");
    CallFixture f;
    std::vector<UiElement> elements = {tile("Ana Ruiz")};
    if (in_call) elements.push_back(button("Hang up"));
    f.show({{"Chat | Ana Ruiz | Microsoft Teams", elements}});
    recording::call::WatchedCall call;
    ASSERT_TRUE(recording::call::look_at_call(call, f.inputs("Microsoft Teams")));
    EXPECT_EQ(call.participants.size(), in_call ? 1u : 0u);
    // The title's names come first, then the participants'; a name already there is not added.
    EXPECT_EQ(*f.words, in_call
                            ? (std::vector<std::string>{"Kubernetes", "Ana", "Ruiz", "Ana Ruiz"})
                            : std::vector<std::string>{"Kubernetes"});
  }
}

TEST(ParticipantsWatcher, OffersEachNameOnceAndAtMostFiftyPerRecording) {
  CallFixture f;
  std::vector<UiElement> tiles;
  for (int i = 0; i < 60; ++i)
    tiles.push_back(tile("Person " + std::to_string(i)));
  tiles.push_back(tile("Kubernetes")); // already a word
  f.show({{"Zoom Meeting", tiles}});
  recording::call::WatchedCall call;
  // Built once and used for both looks, so the word count noted at the start stays 1.
  auto in = f.inputs("Zoom");
  ASSERT_TRUE(recording::call::look_at_call(call, in));
  // One word was there before and fifty names are added, Person 0 to Person 49. The second look
  // must not go on with Person 50.
  ASSERT_EQ(f.words->size(), 51u);
  EXPECT_EQ(f.words->at(1), "Person 0");
  EXPECT_EQ(f.words->back(), "Person 49");
  ASSERT_TRUE(recording::call::look_at_call(call, in));
  EXPECT_EQ(f.words->size(), 51u) << "the cap holds over the recording, not per look";
  EXPECT_EQ(call.participants.size(), 61u) << "the cap is the word list's only";
}

// The ten seconds run from the first look, not from the start of the recording: the clock already
// reads 50,000 at that look and no warning is due. At 9,999 ms the flag is still clear, at 10,000
// it is set, and it stays set. A single sighting at 5,000 ms prevents it even though the later
// looks are empty.
TEST(ParticipantsWatcher, WarnsWhenTheApplicationShowsNobodyForTenSeconds) {
  struct Case {
    const char *name;
    bool check_access;
    bool someone_once; // the second look sees a participant
    std::vector<bool> warned;
  };
  // Looks at 0, 5,000, 9,999, 10,000 and 20,000 ms after the first.
  for (const Case &c : {Case{"never anyone", true, false, {false, false, false, true, true}},
                        Case{"someone once", true, true, {false, false, false, false, false}},
                        Case{"not checked", false, false, {false, false, false, false, false}}}) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    auto in = f.inputs("Zoom");
    in.check_access = c.check_access;
    recording::call::WatchedCall call;
    const std::vector<std::uint64_t> after = {0, 5'000, 9'999, 10'000, 20'000};
    for (std::size_t i = 0; i < after.size(); ++i) {
      f.show({{"Zoom Meeting", c.someone_once && i == 1 ? std::vector<UiElement>{tile("Ann")}
                                                        : std::vector<UiElement>{}}});
      // The inputs read the clock through the fixture, so this moves the time of the next look
      // without building them again.
      f.t = 50'000 + after[i];
      ASSERT_TRUE(recording::call::look_at_call(call, in));
      EXPECT_EQ(f.no_one_seen->load(), c.warned[i]) << "look " << i;
    }
  }
}

TEST(ParticipantsWatcher, TakesNoLookWhilePaused) {
  CallFixture f;
  f.show({{"Zoom Meeting", {tile("Ann", false, true)}}});
  auto in = f.inputs("Zoom");
  recording::call::WatchedCall call;
  ASSERT_TRUE(recording::call::look_at_call(call, in));
  // Noted before the pause so that any tree read during it shows up as a higher count.
  const auto looks = f.tree->looks();
  f.show({{"Zoom Meeting", {tile("Ben", false, true)}}});
  f.paused = true;
  f.t = 20'000;
  EXPECT_FALSE(recording::call::look_at_call(call, in));
  EXPECT_EQ(f.tree->looks(), looks) << "no window is read";
  EXPECT_EQ(f.people_now(), std::vector<std::string>{"Ann"});
  EXPECT_EQ(call.spans.size(), 1u);
  f.paused = false;
  f.show({{"Zoom Meeting", {tile("Ann", false, true)}}});
  // Ann's span opened at 10,000 and the clock now reads 20,000. The refused look must not have
  // closed it, so it is extended to 20,000 instead of a second one being opened, and Ben, shown
  // only during the pause, leaves no trace.
  ASSERT_TRUE(recording::call::look_at_call(call, in));
  ASSERT_EQ(call.spans.size(), 1u) << "a span open before the pause goes on after it";
  EXPECT_EQ(call.spans[0].end_ms, 20'000);
}

TEST(ParticipantsWatcher, ItsThreadLooksUntilFinishedAndHandsOverWhatItGathered) {
  CallFixture f;
  f.show({{"Zoom Meeting", {tile("Ann", false, true), tile("Me", true)}}});
  auto in = f.inputs("Zoom");
  // Far beyond the test's life: the finish must wake the wait, not sit it out.
  in.period = 24h;
  // Declared after the fixture and so destroyed before it, which matters because its clock
  // callback points into the fixture.
  auto watch = recording::call::watch_call_participants(std::move(in));
  // Polls for up to 30 seconds until the first look has published a name; finishing earlier could
  // hand over an empty record.
  for (int i = 0; i < 3000 && f.people_now().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.people_now(), std::vector<std::string>{"Ann"});
  const recording::call::WatchedCall call = watch->finish();
  ASSERT_EQ(call.participants.size(), 2u);
  EXPECT_EQ(call.spans.size(), 1u);
  // The first call moved the record out, so a second one returns an empty record instead of the
  // same people again.
  EXPECT_TRUE(watch->finish().participants.empty()) << "handed over once";
}

} // namespace
} // namespace tessaly::testing
