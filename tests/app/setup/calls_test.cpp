// The call states and the call watcher as the setup routine wires them: a call on the desktop
// (fake windows, processes and sound system) reaches the page and the call state, and its end
// clears it again.
#include "src/platform/fake/fake_audio.h"
#include "src/platform/fake/fake_desktop_windows.h"
#include "src/recording/call/watcher.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessaly::app {
namespace {

using testing::App;

platform::RecordingApp zoom_on_the_microphone() {
  platform::RecordingApp stream;
  stream.name = "ZOOM VoiceEngine";
  stream.binary = "zoom";
  stream.pid = 100;
  return stream;
}

TEST(CallWatcherInTheApp, TellsThePageOfACallAndItsEndAndKeepsTheCallState) {
  auto processes = std::make_shared<platform::fake::FakeProcessTable>();
  processes->set({{"zoom", 100}});
  auto sound = std::make_shared<platform::fake::FakeAudioSystem>();
  sound->set_recording_apps({zoom_on_the_microphone()});
  SetupOptions options;
  options.desktop.call =
      std::make_shared<recording::call::CallDesktop>(recording::call::CallDesktop{
          .windows = std::make_shared<platform::fake::FakeDesktopWindows>(),
          .processes = processes,
          .ui_tree = std::make_shared<platform::fake::FakeUiTree>(),
          .audio = sound});
  App app(std::move(options));
  ASSERT_TRUE(app.start());
  app.listen("notes-call-detected");
  app.listen("notes-call-ended");
  const auto state = app.state<recording::call::CallState>();
  const auto watcher = app.state<recording::call::CallWatcher>();
  ASSERT_TRUE(state && watcher && app.state<recording::call::CallDesktop>());

  watcher->look_now();
  EXPECT_EQ(app.wait_for_events("notes-call-detected", 1), std::vector<Json>{Json("Zoom")});
  EXPECT_TRUE(state->active.load());
  EXPECT_EQ(state->current_app(), "Zoom");

  sound->set_recording_apps({});
  watcher->look_now();
  EXPECT_EQ(app.wait_for_events("notes-call-ended", 1), std::vector<Json>{Json(nullptr)});
  EXPECT_FALSE(state->active.load());
  EXPECT_EQ(state->current_app(), std::nullopt);
}

} // namespace
} // namespace tessaly::app
