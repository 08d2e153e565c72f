// Real starts of the desktop application under one display: a later one hands its arguments
// to the first and ends with status 0, without opening the log (or anything after it), and the
// first hears it; so does the dictate command, which alone fails while nothing runs.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

extern char **environ;

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::TempDir;

// Generous: the first page load starts WebKit's processes on a machine that may be busy.
constexpr auto kWait = 60s;

// The test's environment with some variables replaced, as "NAME=value" texts.
std::vector<std::string> environment(const std::map<std::string, std::string> &replaced) {
  std::vector<std::string> out;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!replaced.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto &[name, value] : replaced)
    out.push_back(name + "=" + value);
  return out;
}

// A start of the executable, its output in `output`; ended (by its id) if still running when
// the test lets go of it.
class Start {
public:
  Start(std::vector<std::string> args, const std::vector<std::string> &env,
        const std::filesystem::path &output) {
    std::vector<char *> argv, envp;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (std::string &e : env_copy)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, TESSALY_EXE, &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Start() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit status once it has ended.
  std::optional<int> ended() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool eventually(const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsOverAndEnds) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display; run under xvfb-run";
  TempDir dir;
  const auto runtime = dir / "run";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::map<std::string, std::string> replaced = {
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"LOCALAPPDATA", (dir / "local").string()},
      {"APPDATA", (dir / "roaming").string()},
      {"HOME", (dir / "home").string()},
      {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
      {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"}};
  // WebKit's sandbox cannot start as root (CI containers); never set outside tests.
  if (::geteuid() == 0) replaced["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  const std::vector<std::string> env = environment(replaced);
  const auto log = dir / "local" / "com.tessaly.desktop" / "logs" / "brevant.log";
  const auto read_log = [&] {
    return std::filesystem::exists(log) ? tessaly::testing::read_file(log) : std::string();
  };

  // The dictate command never becomes the instance: with none running it says so and fails.
  Start lone({TESSALY_EXE, "--dictate"}, env, dir / "lone.txt");
  ASSERT_TRUE(eventually([&] { return lone.ended().has_value(); }));
  EXPECT_EQ(lone.ended(), 1);
  EXPECT_NE(tessaly::testing::read_file(dir / "lone.txt").find("not running"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(runtime / "com.tessaly.desktop.socket"));

  Start first({TESSALY_EXE}, env, dir / "first.txt");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(runtime / "com.tessaly.desktop.socket") || first.ended();
  }));
  ASSERT_FALSE(first.ended()) << tessaly::testing::read_file(dir / "first.txt");

  Start second({TESSALY_EXE, "brevant://open/note?id=7"}, env, dir / "second.txt");
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(eventually([&] { return second.ended().has_value(); }));
  EXPECT_EQ(second.ended(), 0) << tessaly::testing::read_file(dir / "second.txt");
  EXPECT_EQ(tessaly::testing::read_file(dir / "second.txt"), "");

  EXPECT_TRUE(eventually([&] {
    return read_log().find("deep link: not a sign-in callback: brevant://open/note\n") !=
           std::string::npos;
  })) << read_log();

  // A sign-in callback goes to the running instance's sign-in, which has none pending.
  Start third({TESSALY_EXE, "brevant://auth/callback?code=secret-code&state=s1"}, env,
              dir / "third.txt");
  ASSERT_TRUE(third.started());
  ASSERT_TRUE(eventually([&] { return third.ended().has_value(); }));
  EXPECT_EQ(third.ended(), 0) << tessaly::testing::read_file(dir / "third.txt");
  EXPECT_TRUE(eventually([&] {
    return read_log().find("sign-in: callback with no sign-in started, ignored") !=
           std::string::npos;
  })) << read_log();
  EXPECT_NE(read_log().find("sign-in: callback received"), std::string::npos);
  EXPECT_EQ(read_log().find("secret-code"), std::string::npos) << read_log();
  EXPECT_EQ(count(read_log(), "Tessaly 1.5.5 starting"), 1u) << read_log();

  // A desktop shortcut's key down and key up reach the running dictation as the dictate key.
  for (const char *key : {"--dictate=press", "--dictate=release"}) {
    Start shortcut({TESSALY_EXE, key}, env, dir / "shortcut.txt");
    ASSERT_TRUE(eventually([&] { return shortcut.ended().has_value(); }));
    EXPECT_EQ(shortcut.ended(), 0) << tessaly::testing::read_file(dir / "shortcut.txt");
  }
  EXPECT_TRUE(eventually([&] {
    return read_log().find("perf: hotkey_up held_ms=") != std::string::npos;
  })) << read_log();
  EXPECT_NE(read_log().find("perf: hotkey_down\n"), std::string::npos) << read_log();

  // The first start made the program the handler of its links.
  const auto handler =
      dir / "home" / ".local" / "share" / "applications" / "tessaly-url-handler.desktop";
  ASSERT_TRUE(std::filesystem::exists(handler));
  EXPECT_NE(tessaly::testing::read_file(handler).find("MimeType=x-scheme-handler/brevant;"),
            std::string::npos);
  EXPECT_FALSE(first.ended()) << "the running instance goes on";
}

} // namespace
} // namespace tessaly
