/*
 * Checks how the executable picks its mode from its arguments, and what each kind of start leaves
 * behind. The mode table calls choose_mode directly; the other tests run the real program through
 * run_shell and judge it by exit code, output and log folder. LOCALAPPDATA points each of those
 * runs at a temporary folder, so the tester's own data is not touched and a log that should not
 * exist can be looked for.
 */
#include "src/app/entry.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <vector>

namespace tessaly::app {
namespace {

// The argument after the program name decides and must match to the letter, so "--mcp=1" or a
// stray space falls back to the desktop. "--keep-clipboard" also needs a value after it.
TEST(ProcessMode, OnlyAnExactFirstArgumentSelectsTheToolServer) {
  struct Case {
    std::vector<const char *> args;
    ProcessMode mode;
  } cases[] = {
      {{}, ProcessMode::Desktop},
      {{"tessaly"}, ProcessMode::Desktop},
      {{"tessaly", "--mcp"}, ProcessMode::ToolServer},
      {{"tessaly", "--mcp", "--anything", "x"}, ProcessMode::ToolServer},
      {{"tessaly", "other", "--mcp"}, ProcessMode::Desktop},
      {{"tessaly", "--MCP"}, ProcessMode::Desktop},
      {{"tessaly", "--mcp=1"}, ProcessMode::Desktop},
      {{"tessaly", "--mcp "}, ProcessMode::Desktop},
      {{"tessaly", " --mcp"}, ProcessMode::Desktop},
      {{"tessaly", "-mcp"}, ProcessMode::Desktop},
      {{"tessaly", "brevant://auth/callback?code=x"}, ProcessMode::Desktop},
      {{"tessaly", "--keep-clipboard", ":0"}, ProcessMode::ClipboardKeeper},
      {{"tessaly", "--keep-clipboard"}, ProcessMode::Desktop},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(choose_mode(c.args), c.mode) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

// Goes through the system shell, which is what makes the variable assignments and redirections in
// the commands work. An end other than a normal exit gives -1, which equals no expected code.
int run_shell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessMode, ToolServerEndsWithItsInputAndTouchesNoLog) {
  tessaly::testing::TempDir dir;
  const std::string env = "LOCALAPPDATA=" + dir.path().string() + " ";
  // Input from /dev/null ends at once, so a server that reads until its input closes should finish
  // with 0 instead of hanging the test.
  EXPECT_EQ(run_shell(env + TESSALY_EXE " --mcp extra </dev/null >/dev/null"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.tessaly.desktop" / "logs"));
}

TEST(ProcessMode, DesktopModeWithoutADisplayLogsAndEndsWith101) {
  tessaly::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "run");
  // A runtime folder of its own, open to its owner alone, keeps this start away from an instance
  // running in the tester's session.
  std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
  // Both display variables are removed, so the start fails the same way when the tests run inside
  // a graphical session.
  const std::string env =
      "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + (dir.path() / "run").string() +
      " LOCALAPPDATA=" + dir.path().string() + " ";
  const std::string err = (dir.path() / "stderr.txt").string();
  EXPECT_EQ(run_shell(env + TESSALY_EXE " </dev/null >/dev/null 2>" + err), 101);
  EXPECT_EQ(tessaly::testing::read_file(err),
            "error while running the app: the display could not be opened\n");
  const std::string log =
      tessaly::testing::read_file(dir.path() / "com.tessaly.desktop" / "logs" / "brevant.log");
  EXPECT_NE(log.find(" INFO brevant_desktop: Tessaly 1.5.5 starting\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("startup: "), std::string::npos) << log; // start-up timings are debug
  // The file must hold plain text, without the escape sequences that colour terminal output.
  EXPECT_EQ(log.find("\x1b["), std::string::npos);
}

// The desktop half is a library beside the executable; without it the start-up says so.
TEST(ProcessMode, DesktopModeWithoutItsLibraryEndsWith101) {
  tessaly::testing::TempDir dir;
  const auto alone = dir.path() / "tessaly";
  std::filesystem::copy_file(TESSALY_EXE, alone);
  const std::string err = (dir.path() / "stderr.txt").string();
  EXPECT_EQ(run_shell("LOCALAPPDATA=" + dir.path().string() + " " + alone.string() +
                      " </dev/null >/dev/null 2>" + err),
            101);
  const std::string said = tessaly::testing::read_file(err);
  // Compares the beginning only: what follows ".so", such as a version suffix or the loader's own
  // reason, may vary.
  EXPECT_TRUE(said.starts_with("startup: could not load the desktop application: " +
                               (dir.path() / "libtessaly_desktop.so").string()))
      << said;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.tessaly.desktop" / "logs"));
}

// An update asks a new executable which library it loads before it takes the old one's place:
// the answer needs neither the library nor a display, and writes no log.
TEST(ProcessMode, TheExecutableNamesItsLibraryWhenAsked) {
  tessaly::testing::TempDir dir;
  const auto alone = dir.path() / "tessaly";
  std::filesystem::copy_file(TESSALY_EXE, alone);
  const std::string out = (dir.path() / "stdout.txt").string();
  EXPECT_EQ(run_shell("env -u DISPLAY LOCALAPPDATA=" + dir.path().string() + " " + alone.string() +
                      " --desktop-library </dev/null >" + out + " 2>/dev/null"),
            0);
  // The whole output is compared, since the caller reads the name from it: one line and nothing
  // else.
  EXPECT_EQ(tessaly::testing::read_file(out), "libtessaly_desktop.so.1.5.5\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.tessaly.desktop" / "logs"));
}

} // namespace
} // namespace tessaly::app
