// A meeting beside a detected call: the recording reads the call application's meeting window
// while it runs (the people in its status, the names in its word list) and, at the stop, stores
// the participants and hands them with the speaking spans to the speaker pass. Without a reader
// for the application, a window of its process or a call at all, the meeting runs without.
#include "src/platform/fake/fake_desktop_windows.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/speakers.h"
#include "tests/recording/controller/recording_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;

platform::UiElement named(std::string role, std::string name, std::string description = {}) {
  platform::UiElement element;
  element.role = std::move(role);
  element.name = std::move(name);
  element.description = std::move(description);
  return element;
}

// The members below are built by their initialisers before the constructor body runs, so the
// services can be pointed at them there. The tests keep the same shared fakes and can change what
// the call looks like through them.
struct CallFixture : RecordingFixture {
  CallFixture() {
    services.call_state = state;
    services.call_desktop =
        std::make_shared<recording::call::CallDesktop>(recording::call::CallDesktop{
            .windows = windows, .processes = processes, .ui_tree = tree, .audio = {}});
    keep_pass_people();
  }

  // `app`'s process 100 named `process`, with one window of `title` showing Zoom's video tiles.
  void call_in(std::optional<std::string> app, std::string process, std::string title) {
    // Without an application the call is also inactive, yet the process and window below are still
    // set up.
    state->set_app(app);
    state->active = app.has_value();
    processes->set({{std::move(process), 100}, {"bash", 1}});
    // An empty title stops here: the process is listed, but it has no window and no element tree.
    if (title.empty()) return;
    platform::fake::FakeDesktopWindows::Window window;
    // The pid ties the window to the process named above, and the id ties it to the element tree
    // set below.
    window.top = {.id = 1, .pid = 100, .title = title};
    windows->set({window});
    // Each tile's description holds a name, a comma and a state. The tests expect the bare name,
    // "Ann Lee" and not "Ann Lee, speaking". Ann is the one marked as speaking, so the first span
    // is expected to be hers.
    tree->set(1, {named("AXWindow", title), named("", "", "Video render Ann Lee, speaking"),
                  named("", "", "Video render Bo Chen, audio muted")});
  }

  // Copies the names under their lock, because they are filled in while the recording runs. It
  // goes through recording(), so call it before the stop.
  std::vector<std::string> people_now() {
    auto &people = *controller->recording()->session->people;
    std::lock_guard lock(people.lock);
    return people.names;
  }

  std::shared_ptr<recording::call::CallState> state =
      std::make_shared<recording::call::CallState>();
  std::shared_ptr<platform::fake::FakeDesktopWindows> windows =
      std::make_shared<platform::fake::FakeDesktopWindows>();
  std::shared_ptr<platform::fake::FakeProcessTable> processes =
      std::make_shared<platform::fake::FakeProcessTable>();
  std::shared_ptr<platform::fake::FakeUiTree> tree = std::make_shared<platform::fake::FakeUiTree>();
};

TEST(MeetingBesideACall, ReadsTheCallsPeopleWhileItRecordsAndHandsThemOnAtTheStop) {
  CallFixture f;
  f.call_in("Zoom", "zoom", "Zoom Meeting");
  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(f.controller->recording()->participants);
  // The names arrive in real time, not on the fixture's clock, so this polls for up to 3000 x 10
  // ms, or 30 seconds, and leaves as soon as both are there.
  for (int i = 0; i < 3000 && f.people_now().size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.people_now(), (std::vector<std::string>{"Ann Lee", "Bo Chen"}));

  f.controller->tick();
  const auto statuses = f.events_named("notes_status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().payload["people"], Json::array({"Ann Lee", "Bo Chen"}));
  EXPECT_EQ(statuses.back().payload["zoom_access"], false) << "the warning is not checked";
  {
    // The names must also reach the recogniser's vocabulary. The block lets go of the options lock
    // before the stop.
    auto &transcriber = *f.controller->recording()->session->transcriber;
    std::lock_guard lock(transcriber.options_lock);
    const auto &words = transcriber.options.vocabulary;
    EXPECT_NE(std::find(words.begin(), words.end(), "Ann Lee"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "Bo Chen"), words.end());
  }

  // Two seconds pass on the fixture's clock before the stop, so the recording has some length for
  // spans to lie in.
  f.mono.advance(2000ms);
  f.add_system_line(*id);
  ASSERT_TRUE(f.stop());
  const auto stored = f.participant_names(*id);
  EXPECT_NE(std::find(stored.begin(), stored.end(), "Ann Lee"), stored.end());
  ASSERT_TRUE(f.pass_people) << "the pass was built at the stop";
  ASSERT_EQ(f.pass_people->size(), 2u);
  EXPECT_EQ(f.pass_people->at(0).name, "Ann Lee");
  EXPECT_FALSE(f.pass_people->at(0).me);
  EXPECT_EQ(f.pass_people->at(1).name, "Bo Chen");
  ASSERT_FALSE(f.pass_spans.empty());
  EXPECT_EQ(f.pass_spans[0].name, "Ann Lee");
  EXPECT_LE(f.pass_spans[0].start_ms, f.pass_spans[0].end_ms);
}

TEST(MeetingBesideACall, RunsWithoutReadingTheCallWhereItCannotBeRead) {
  struct Case {
    const char *name;
    std::optional<std::string> app;
    std::string process;
    std::string title;
  };
  // Each case lacks one thing. Webex has its process and window but no reader, the second has a
  // process without a window, and the third has a complete Zoom window but no active call.
  for (const Case &c : {Case{"no reader for the application", "Webex", "webex", "Webex Meeting"},
                        Case{"no window of its process", "Zoom", "zoom", ""},
                        Case{"no call", std::nullopt, "zoom", "Zoom Meeting"}}) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    f.call_in(c.app, c.process, c.title);
    auto id = f.start();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_FALSE(f.controller->recording()->participants);
    // The meeting still takes in sound and stops normally; a missing reader costs the participants
    // and nothing else.
    f.mic_seconds(1.0, true);
    ASSERT_TRUE(f.stop());
    EXPECT_TRUE(f.participant_names(*id).empty());
  }
  // A quick note never reads a call.
  CallFixture f;
  // This is the setup that yields participants in the test above, so the kind of note alone makes
  // the difference.
  f.call_in("Zoom", "zoom", "Zoom Meeting");
  ASSERT_EQ(f.toggle_quick_note(), recording::QuickNoteOutcome::Kind::Started);
  EXPECT_FALSE(f.controller->recording()->participants);
}

} // namespace
} // namespace tessaly::testing
