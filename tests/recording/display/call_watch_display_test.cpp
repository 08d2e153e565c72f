// The call watcher and a meeting recording on a real desktop: a stand-in meeting client copied
// as "zoom" records from a private sound server's microphone under a "Zoom Meeting" window on a
// private X server. The watcher, on /proc and the sound server, tells the call; a meeting
// recorded beside it reads the client's window; the client quitting ends the call, which tells
// the recording to stop.
#include "src/platform/fake/fake_desktop_windows.h"
#include "src/platform/linux/proc_processes.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/recording/call/watcher.h"
#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <utility>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the watcher tells, as it tells it.
struct Told {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;
  int call_ended = 0;

  void add(std::string_view event, const Json &payload) {
    std::lock_guard guard(lock);
    events.emplace_back(event, payload);
    changed.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return events.size() >= count; });
  }
};

TEST(CallWatchOnTheDesktop, AMeetingClientsCallIsToldReadAndItsEndStopsTheRecording) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  PulseDaemon daemon;
  TempDir folder;
  const fs::path zoom = folder / "zoom";
  fs::copy_file(TESSALY_MEETING_CLIENT, zoom);
  ChildProcess client({zoom.string(), "Zoom Meeting", "ZOOM"},
                      ChildLaunch{.environment = {"PULSE_SERVER=" + daemon.server()}});
  ASSERT_EQ(client.read_line(60'000), "ready");

  auto state = std::make_shared<recording::call::CallState>();
  auto desktop = std::make_shared<recording::call::CallDesktop>(recording::call::CallDesktop{
      .windows = platform::linux_backend::make_x11_desktop_windows(),
      .processes = platform::linux_backend::make_proc_process_table(),
      .ui_tree = std::make_shared<platform::fake::FakeUiTree>(),
      .audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()})});
  Told told;
  recording::call::CallWatchInputs inputs;
  inputs.state = state;
  inputs.processes = desktop->processes;
  inputs.audio = desktop->audio;
  inputs.recording_active = [] { return recording::recording_active().load(); };
  inputs.emit = [&told](std::string_view event, const Json &payload) { told.add(event, payload); };
  inputs.call_ended = [&told] {
    std::lock_guard guard(told.lock);
    ++told.call_ended;
  };
  inputs.period = 24h; // every look is asked for
  auto watcher = recording::call::watch_for_calls(std::move(inputs));

  watcher->look_now();
  ASSERT_TRUE(told.wait_for(1));
  EXPECT_EQ(told.events[0], std::make_pair(std::string("notes-call-detected"), Json("Zoom")));
  EXPECT_TRUE(state->active.load());

  RecordingFixture f;
  f.services.call_state = state;
  f.services.call_desktop = desktop;
  f.make_controller();
  ASSERT_TRUE(f.start());
  EXPECT_TRUE(f.controller->recording()->participants) << "the client's window was found";

  watcher->look_now(); // the recording is noticed beside the call
  client.kill(SIGTERM);
  EXPECT_EQ(client.read_line(60'000), "ended: signal");
  EXPECT_EQ(client.wait(), 0);
  watcher->look_now();
  ASSERT_TRUE(told.wait_for(2));
  EXPECT_EQ(told.events[1], std::make_pair(std::string("notes-call-ended"), Json(nullptr)));
  EXPECT_FALSE(state->active.load());
  {
    std::lock_guard guard(told.lock);
    ASSERT_EQ(told.call_ended, 1);
  }
  // As the controller's channel would deliver it.
  f.controller->handle(recording::notes_msg::CallEnded{});
  EXPECT_TRUE(f.controller->recording()->countdown_started_ms) << "the recording winds down";
  ASSERT_TRUE(f.stop());
  watcher.reset();
}

// No look is ever asked for: the sound server telling of the client's capture stream is what
// makes the watcher look, at once.
TEST(CallWatchOnTheDesktop, AMeetingClientOpeningTheMicrophoneIsToldWithoutWaitingForAPeriod) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  PulseDaemon daemon;
  TempDir folder;
  const fs::path zoom = folder / "zoom";
  fs::copy_file(TESSALY_MEETING_CLIENT, zoom);
  Told told;
  recording::call::CallWatchInputs inputs;
  inputs.state = std::make_shared<recording::call::CallState>();
  inputs.processes = platform::linux_backend::make_proc_process_table();
  inputs.audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  std::promise<void> looked;
  inputs.recording_active = [&looked, first = true]() mutable {
    if (std::exchange(first, false)) looked.set_value();
    return false;
  };
  inputs.emit = [&told](std::string_view event, const Json &payload) { told.add(event, payload); };
  inputs.period = 24h;
  auto watcher = recording::call::watch_for_calls(std::move(inputs));
  watcher->look_now(); // once it has looked, it follows the streams
  ASSERT_EQ(looked.get_future().wait_for(60s), std::future_status::ready);

  ChildProcess client({zoom.string(), "Zoom Meeting", "ZOOM"},
                      ChildLaunch{.environment = {"PULSE_SERVER=" + daemon.server()}});
  ASSERT_EQ(client.read_line(60'000), "ready");
  ASSERT_TRUE(told.wait_for(1));
  EXPECT_EQ(told.events[0], std::make_pair(std::string("notes-call-detected"), Json("Zoom")));
  client.kill(SIGTERM);
  EXPECT_EQ(client.read_line(60'000), "ended: signal");
  watcher.reset();
}

} // namespace
} // namespace tessaly::testing
