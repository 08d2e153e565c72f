// The whole desktop program as the whole-program tests start it: the loopback build, with its
// data folders under a test root and its output in a file there. What the program does is read
// from its own log file and its end from its exit status.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace tessaly::testing {

// One run of the program with its data folders in `root`; ended (SIGTERM) when it goes.
class Program {
public:
  // `exe`: the build of the program to run.
  explicit Program(const std::filesystem::path &root, std::string exe = TESSALY_LOOPBACK_EXE)
      : root_(root), exe_(std::move(exe)) {
    namespace fs = std::filesystem;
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

  // A variable the program is started with, over the test's own folders and the inherited ones
  // (a private sound server's address, say).
  void set_env(std::string name, std::string value) {
    extra_env_[std::move(name)] = std::move(value);
  }

  // `unset`: variables the program is started without, after the test's own folders are set.
  void start(const std::vector<std::string> &unset = {}) {
    std::map<std::string, std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string_view::npos)
        env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY"})
      env.erase(name);
    env["LOCALAPPDATA"] = (root_ / "local").string();
    env["APPDATA"] = (root_ / "roaming").string();
    env["HOME"] = env["USERPROFILE"] = (root_ / "home").string();
    env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    env["XDG_CACHE_HOME"] = (root_ / "cache").string();
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    // WebKit's sandbox cannot start as root (CI containers); as in the shell's display test.
    if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    for (const auto &[name, value] : extra_env_)
      env[name] = value;
    for (const std::string &name : unset)
      env.erase(name);
    std::vector<std::string> texts;
    for (const auto &[name, value] : env)
      texts.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &text : texts)
      envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string exe = exe_;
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

  std::filesystem::path roaming() const { return root_ / "roaming" / "com.tessaly.desktop"; }
  std::filesystem::path local() const { return root_ / "local" / "com.tessaly.desktop"; }
  std::string log() const { return read_file(local() / "logs" / "brevant.log"); }
  std::string output() const { return read_file(root_ / "output.txt"); }

  // Waits (at most 90 s of real time) until the log holds each of `lines` in this order.
  bool wait_for_lines(const std::vector<std::string> &lines) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (in_order(log(), lines)) return true;
      if (exited()) return in_order(log(), lines);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool running() { return !exited(); }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // The status as waitpid() gives it once the program has ended; none when it still runs after
  // `limit` of real time.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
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
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    status_ = status;
    return true;
  }

  std::filesystem::path root_;
  std::string exe_;
  std::map<std::string, std::string> extra_env_;
  pid_t pid_ = 0;
  int status_ = 0;
};

// A test that runs the program: skipped without an X display, and the program's output is
// shown when it fails. `root` holds its folders.
class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (xvfb-run is missing)";
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << read_file(root.path() / "output.txt");
  }
  TempDir root;
};

} // namespace tessaly::testing
