// The call probes against a real desktop: a stand-in meeting client copied as "zoom" records
// from the private sound server's microphone under a meeting window on a private X server.
// The sound server names its binary and pid, /proc names the process, the window list ties the
// Zoom row to it, and the client ends cleanly on SIGTERM and when its input closes.
#include "src/platform/linux/proc_processes.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/recording/call/apps.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace tessaly::recording::call {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ChildProcess;
using tessaly::testing::PulseDaemon;
using tessaly::testing::TempDir;

const AppPattern &linux_zoom_row() {
  for (const auto &row : meeting_apps())
    if (row.pattern == "zoom") return row;
  throw std::logic_error("no Linux Zoom row");
}

std::unique_ptr<ChildProcess> start_client(const fs::path &program, const PulseDaemon &daemon) {
  auto child = std::make_unique<ChildProcess>(
      std::vector<std::string>{program.string(), "Zoom Meeting", "ZOOM"},
      tessaly::testing::ChildLaunch{.environment = {"PULSE_SERVER=" + daemon.server()}});
  const auto ready = child->read_line(60'000);
  if (ready != "ready") throw std::runtime_error("the meeting client did not start");
  return child;
}

TEST(CallProbes, AMeetingClientOnTheMicrophoneIsFoundByItsNameWindowAndPid) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  PulseDaemon daemon;
  TempDir folder;
  const fs::path zoom = folder / "zoom";
  fs::copy_file(TESSALY_MEETING_CLIENT, zoom);
  auto client = start_client(zoom, daemon);
  const auto pid = static_cast<std::uint32_t>(client->pid());

  auto audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  const auto apps = audio->recording_apps();
  ASSERT_TRUE(apps) << apps.error().message;
  const auto on_mic = std::find_if(apps->begin(), apps->end(),
                                   [&](const platform::RecordingApp &a) { return a.pid == pid; });
  ASSERT_NE(on_mic, apps->end());
  EXPECT_EQ(on_mic->binary, "zoom");
  EXPECT_EQ(on_mic->name, "ZOOM");
  EXPECT_EQ(on_mic->device_id, PulseDaemon::kMic);
  EXPECT_FALSE(on_mic->from_loopback);

  auto processes = platform::linux_backend::make_proc_process_table();
  auto windows = platform::linux_backend::make_x11_desktop_windows();
  const auto listed = processes->list();
  const auto entry = std::find_if(listed.begin(), listed.end(),
                                  [&](const platform::ProcessEntry &e) { return e.pid == pid; });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(entry->name, "zoom");
  const auto names = running_process_names(*processes);
  EXPECT_EQ(find_meeting_app_in_use(meeting_apps(), names), "Zoom");
  EXPECT_EQ(find_app_window_process(*windows, *processes, linux_zoom_row()), pid);
  const auto own = process_windows(*windows, pid);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].title, "Zoom Meeting");

  client->kill(SIGTERM);
  EXPECT_EQ(client->read_line(60'000), "ended: signal");
  EXPECT_EQ(client->wait(), 0);
  // Its window went with it.
  EXPECT_EQ(find_app_window_process(*windows, *processes, linux_zoom_row()), std::nullopt);

  auto second = start_client(zoom, daemon);
  second->close_input();
  EXPECT_EQ(second->read_line(60'000), "ended: input closed");
  EXPECT_EQ(second->wait(), 0);
}

} // namespace
} // namespace tessaly::recording::call
