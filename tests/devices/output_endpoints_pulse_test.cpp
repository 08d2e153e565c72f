// Outputs on a real PulseAudio daemon: muting and turning down are set and put back by device
// id, and a run killed with an output muted has it restored at the next launch.
#include "src/devices/output_endpoints.h"

#include "src/platform/linux/pulse_audio.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace tessaly::devices::system_audio {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::ChildProcess;
using tessaly::testing::PulseDaemon;
using tessaly::testing::TempDir;

// Runs EndpointRestores through a real client and checks the result by asking the daemon itself,
// so a change the client only believes it made would fail. One test silences and restores inside a
// single process. The other kills a child process after it has muted, then lets a new
// EndpointRestores work from the marker file alone.
class OutputsOnPulse : public ::testing::Test {
protected:
  PulseDaemon daemon;
  TempDir dir;
  // Members are built in declaration order, so daemon has to stay above audio, and dir above
  // marker.
  std::shared_ptr<platform::AudioSystem> audio =
      platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  std::filesystem::path marker = dir / "media-restore.txt";
};

TEST_F(OutputsOnPulse, SilencesAndPutsBackByDeviceId) {
  ASSERT_TRUE(audio->set_output_volume(PulseDaemon::kHeadphones, 0.6f));
  EndpointRestores restores(audio, marker);
  ASSERT_TRUE(restores.mute_output(PulseDaemon::kSpeakers));
  ASSERT_TRUE(restores.turn_down_output(PulseDaemon::kHeadphones));
  EXPECT_TRUE(daemon.sink_muted(PulseDaemon::kSpeakers));
  EXPECT_NEAR(daemon.sink_volume(PulseDaemon::kHeadphones), 0.0, 0.001);
  // Turning down changes the level only; the mute flag is separate and stays off.
  EXPECT_FALSE(daemon.sink_muted(PulseDaemon::kHeadphones));

  restores.restore_outputs();
  EXPECT_FALSE(daemon.sink_muted(PulseDaemon::kSpeakers));
  EXPECT_NEAR(daemon.sink_volume(PulseDaemon::kHeadphones), 0.6, 0.001);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OutputsOnPulse, AKilledRunsMutedOutputIsRestoredAtTheNextLaunch) {
  {
    ChildProcess dying(
        {TESSALY_OUTPUT_MUTER, daemon.server(), marker.string(), PulseDaemon::kHeadphones},
        {.quiet = true});
    // The child mutes in its own time, so the sink is polled; the assertion after the loop tells
    // success from the 20 s running out.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!daemon.sink_muted(PulseDaemon::kHeadphones) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(daemon.sink_muted(PulseDaemon::kHeadphones));
    // SIGKILL cannot be caught, so no cleanup runs in the child and both mute and marker stay
    // behind.
    dying.kill(SIGKILL);
    EXPECT_EQ(dying.wait(), -SIGKILL);
  }
  ASSERT_EQ(tessaly::testing::read_file(marker), "mute\ttessaly_headphones\n");
  EXPECT_TRUE(daemon.sink_muted(PulseDaemon::kHeadphones)) << "nothing put it back yet";

  // The next launch.
  EndpointRestores restores(audio, marker);
  restores.restore_after_crash();
  EXPECT_FALSE(daemon.sink_muted(PulseDaemon::kHeadphones));
  EXPECT_FALSE(daemon.sink_muted(PulseDaemon::kSpeakers));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(restores.pending().empty());
}

} // namespace
} // namespace tessaly::devices::system_audio
