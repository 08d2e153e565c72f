// The participants of a call read from a real element tree: a GTK program that looks like a
// Zoom meeting to the accessibility service (video tiles with "Video render ..." descriptions),
// copied as "zoom", on a private session bus with its accessibility bus. A meeting recorded
// beside the call keeps the people in its status and, at the stop, stores them and hands them
// with the speaking spans to the speaker pass.
#include "src/platform/linux/atspi_ui_tree.h"
#include "src/platform/linux/proc_processes.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/speakers.h"
#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CallPeopleOnTheDesktop, AZoomWindowsTilesBecomeTheRecordingsPeopleAndSpeakers) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  TempDir folder;
  const fs::path zoom = folder / "zoom";
  fs::copy_file(TESSALY_PARTICIPANTS_WINDOW, zoom);
  ChildProcess windows({zoom.string()});
  bool ready = false;
  while (auto line = windows.read_line(20'000))
    if ((ready = *line == "ready")) break;
  ASSERT_TRUE(ready);

  RecordingFixture f;
  auto state = std::make_shared<recording::call::CallState>();
  state->set_app("Zoom");
  state->active = true;
  f.services.call_state = state;
  f.services.call_desktop = std::make_shared<recording::call::CallDesktop>(
      recording::call::CallDesktop{.windows = platform::linux_backend::make_x11_desktop_windows(),
                                   .processes = platform::linux_backend::make_proc_process_table(),
                                   .ui_tree = platform::linux_backend::make_atspi_ui_tree(),
                                   .audio = {}});
  f.keep_pass_people();
  auto id = f.start();
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(f.controller->recording()->participants) << "the program's window was found";

  // The tree reaches the accessibility registry a little after the windows show.
  const std::vector<std::string> everyone = {"Ann Lee", "Bo Chen", "Zo\u00EB Ng"};
  const auto people_now = [&] {
    auto &people = *f.controller->recording()->session->people;
    std::lock_guard lock(people.lock);
    return people.names;
  };
  for (int i = 0; i < 3000 && people_now() != everyone; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(people_now(), everyone);

  f.add_system_line(*id);
  ASSERT_TRUE(f.stop());
  const auto stored = f.participant_names(*id);
  for (const auto &name : everyone)
    EXPECT_NE(std::find(stored.begin(), stored.end(), name), stored.end()) << name;
  ASSERT_TRUE(f.pass_people);
  EXPECT_EQ(f.pass_people->size(), 3u);
  ASSERT_FALSE(f.pass_spans.empty());
  EXPECT_EQ(f.pass_spans[0].name, "Ann Lee") << "the one speaking in the window";
}

} // namespace
} // namespace tessaly::testing
