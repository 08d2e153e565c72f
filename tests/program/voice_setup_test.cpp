// The whole desktop program under a private X server, built with the download address of a test
// host on the loopback: at start it prepares the voice models from that host and reports the
// voice "ready"; with nothing listening there it fails three times, reports "failed", and goes
// on trying. What the program does is read from its own log file; its clock is the real one, so
// the delays between attempts (5, 10 and 20 s) are pinned by the voice setup's own tests on a
// fake clock, and here only their order is checked.
#include "tests/program/loopback_key.h"
#include "tests/support/temp_dir.h"
#include "tests/voice_model/voice_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDownloads = TESSALY_TEST_DOWNLOADS_BASE_URL;

int downloads_port() {
  return std::stoi(std::string(kDownloads.substr(kDownloads.rfind(':') + 1)));
}

// One run of the program with its data folders in `root`; ended (SIGTERM) when it goes.
class Program {
public:
  explicit Program(const fs::path &root) : root_(root) {
    for (const char *folder : {"local", "roaming", "home", "runtime", "cache"})
      fs::create_directories(root / folder);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // Present, so the first preparation starts at once instead of after 15 s.
    write_file(roaming() / "stt-flag", "");
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void start() {
    std::map<std::string, std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string_view::npos)
        env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const char *unset : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY"})
      env.erase(unset);
    env["LOCALAPPDATA"] = (root_ / "local").string();
    env["APPDATA"] = (root_ / "roaming").string();
    env["HOME"] = env["USERPROFILE"] = (root_ / "home").string();
    env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    env["XDG_CACHE_HOME"] = (root_ / "cache").string();
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    // WebKit's sandbox cannot start as root (CI containers); as in the shell's display test.
    if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    std::vector<std::string> texts;
    for (const auto &[name, value] : env)
      texts.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &text : texts)
      envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string exe = TESSALY_LOOPBACK_EXE;
    char *argv[] = {exe.data(), nullptr};
    const int out = ::open((root_ / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(out);
  }

  fs::path roaming() const { return root_ / "roaming" / "com.tessaly.desktop"; }
  fs::path local() const { return root_ / "local" / "com.tessaly.desktop"; }
  std::string log() const { return read_file(local() / "logs" / "brevant.log"); }

  // Waits (at most 90 s of real time) until the log holds each of `lines` in this order.
  bool wait_for_lines(const std::vector<std::string> &lines) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (in_order(log(), lines)) return true;
      if (exited()) return in_order(log(), lines);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

private:
  static bool in_order(const std::string &text, const std::vector<std::string> &lines) {
    std::size_t at = 0;
    for (const std::string &line : lines) {
      at = text.find(line, at);
      if (at == std::string::npos) return false;
      at += line.size();
    }
    return true;
  }
  bool exited() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
  }

  fs::path root_;
  pid_t pid_ = 0;
};

class WholeProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (xvfb-run is missing)";
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << read_file(root / "output.txt");
  }
  TempDir root;
};

TEST_F(WholeProgram, PreparesTheVoiceModelsFromTheDownloadHost) {
  voice_model::testing::ModelHost host(downloads_port(),
                                       voice_model::testing::TestKey(kLoopbackKeySeed));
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
      "voice setup attempt 1 failed: ",
  })) << program.log();
  // The status line comes from another thread, so it may follow the next attempt's line.
  EXPECT_TRUE(program.wait_for_lines({"voice: status failed", "voice: status preparing"}))
      << program.log();
  EXPECT_EQ(program.log().find("voice: status ready"), std::string::npos);
}

} // namespace
} // namespace tessaly::testing
