// The whole desktop program under a private X server, built with the download address of a test
// host on the loopback: at start it prepares the voice models from that host and reports the
// voice "ready"; with nothing listening there it fails three times, reports "failed", and goes
// on trying. What the program does is read from its own log file; its clock is the real one, so
// the delays between attempts (5, 10 and 20 s) are pinned by the voice setup's own tests on a
// fake clock, and here only their order is checked.
#include "tests/program/loopback_key.h"
#include "tests/program/program.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDownloads = TESSALY_TEST_DOWNLOADS_BASE_URL;

int downloads_port() {
  return std::stoi(std::string(kDownloads.substr(kDownloads.rfind(':') + 1)));
}

using WholeProgram = ProgramTest;

TEST_F(WholeProgram, PreparesTheVoiceModelsFromTheDownloadHost) {
  recognition::voice_model::testing::ModelHost host(
      downloads_port(), recognition::voice_model::testing::TestKey(kLoopbackKeySeed));
  host.add_file("parakeet", "encoder.onnx", "parakeet weights");
  host.add_vad_and_optional_models();
  // The manifest is held back until setup has returned: the status events start with setup's
  // last steps, and a change before them is only there for the page to ask for.
  std::promise<void> setup_done;
  host.publish_held(setup_done.get_future().share());
  Program program(root.path());
  program.start();
  ASSERT_TRUE(program.wait_for_lines({"voice: preparing the parakeet models"})) << program.log();
  ASSERT_TRUE(program.wait_for_lines({"perf: launch_setup_end"})) << program.log();
  setup_done.set_value();
  ASSERT_TRUE(program.wait_for_lines({"perf: voice_ensure", "perf: voice_ready trusted=0"}))
      << program.log();
  ASSERT_TRUE(program.wait_for_lines({"voice: status ready"})) << program.log();
  EXPECT_EQ(read_file(program.local() / "models" / "parakeet" / "encoder.onnx"),
            "parakeet weights");
  EXPECT_TRUE(fs::exists(program.local() / "models" / "models-verified.json"));
  EXPECT_EQ(host.server.requests_to("/models/models-manifest.json").size(), 1u);
}

TEST_F(WholeProgram, AnUnreachableHostFailsThreeTimesThenTriesAgain) {
  Program program(root.path());
  program.start();
  ASSERT_TRUE(program.wait_for_lines({
      "voice: preparing the parakeet models",
      "voice setup attempt 1 failed: ",
      "voice setup attempt 2 failed: ",
      "voice setup attempt 3 failed: ",
      "voice: status failed",
      "voice setup attempt 4 failed: ",
  })) << program.log();
  // The quiet retries after the failure leave the status "failed".
  const std::string log = program.log();
  EXPECT_EQ(log.find("voice: status preparing", log.find("voice: status failed")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("voice: status ready"), std::string::npos);
}

} // namespace
} // namespace tessaly::testing
