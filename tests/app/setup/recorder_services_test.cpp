// The recording's events as the application gives them to the controller: a stopped meeting's
// speaker pass sends "note_updated" from the background runner, which may still be at work
// after the application handle has gone. They reach the page while the handle is there and go
// nowhere after.
#include "src/app/setup/recording.h"
#include "src/platform/fake/fake_audio.h"
#include "src/recording/system_audio/system_audio.h"
#include "src/shell/headless_shell.h"
#include "tests/app/declared_events.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessaly::app {
namespace {

// A recording's status as the controller sends it, at `ms` into the recording.
Json status_at(std::int64_t ms) {
  return Json{{"ms", ms},
              {"paused", false},
              {"mic_muted", false},
              {"mic", 0.1},
              {"system", 0.2},
              {"catching_up", false},
              {"countdown", nullptr},
              {"limit_warning", nullptr},
              {"undo", true},
              {"extend", true},
              {"them_silent", false},
              {"mic_dead", nullptr},
              {"save_failures", 0},
              {"transcribe_panics", 0},
              {"zoom_access", false},
              {"people", Json::array()}};
}

TEST(RecorderServices, TheirEventsReachThePageUntilTheHandleHasGone) {
  auto host = std::make_unique<AppHost>();
  shell::HeadlessShell shell(shell::ShellBuilder{}, testing::default_shell_context());
  host->bind(shell);
  ASSERT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "note_updated"}}));
  ASSERT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "notes_status"}}));

  RecordingSetup setup;
  setup.system_audio = std::make_shared<recording::system_audio::SystemAudio>(
      std::make_shared<platform::fake::FakeAudioSystem>(), recording::system_audio::EmitEvent{});
  const recording::RecorderServices services = recorder_services(*host, std::move(setup));
  services.emit("note_updated", Json(7));
  services.emit_to("main", "notes_status", status_at(7'000));

  host->unbind();
  host.reset();
  services.emit("note_updated", Json(8));
  services.emit_to("main", "notes_status", status_at(8'000));

  std::vector<std::pair<std::string, Json>> delivered;
  for (const auto &d : tessaly::testing::declared_deliveries(shell))
    delivered.emplace_back(d.event, d.payload);
  EXPECT_EQ(delivered, (std::vector<std::pair<std::string, Json>>{
                           {"note_updated", Json(7)}, {"notes_status", status_at(7'000)}}));
}

// The voice bar shows a recording while the user cannot see the main window: hidden, or
// minimised to the taskbar. Each call asks the shell afresh and answers the reading before.
TEST(RecorderServices, AMinimisedMainWindowCountsAsHidden) {
  AppHost host;
  shell::HeadlessShell shell(shell::ShellBuilder{}, testing::default_shell_context());
  host.bind(shell);
  RecordingSetup setup;
  setup.system_audio = std::make_shared<recording::system_audio::SystemAudio>(
      std::make_shared<platform::fake::FakeAudioSystem>(), recording::system_audio::EmitEvent{});
  const recording::RecorderServices services = recorder_services(host, std::move(setup));
  const auto reading = [&] {
    (void)services.main_window_hidden();
    shell.run_pending();
    return services.main_window_hidden();
  };
  ASSERT_TRUE(shell.show_window("main"));
  EXPECT_FALSE(reading());
  ASSERT_TRUE(shell.set_minimized("main", true));
  EXPECT_TRUE(reading());
  ASSERT_TRUE(shell.show_window("main"));
  EXPECT_FALSE(reading());
  ASSERT_TRUE(shell.hide_window("main"));
  EXPECT_TRUE(reading());
  host.unbind();
}

} // namespace
} // namespace tessaly::app
