// How the whole desktop program ends under a private X server: a setup that fails ends with its
// message and status 101, not by abort.
#include "tests/program/program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;

using ProgramExit = ProgramTest;

TEST_F(ProgramExit, ASetupThatFailsEndsWithItsMessageAndStatus101) {
  Program program(root.path());
  // No folder for the settings: the local data (and the log) still have theirs.
  program.start({"APPDATA", "HOME", "USERPROFILE"});
  const std::optional<int> status = program.wait_for_end(90s);
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 101);
  EXPECT_NE(program.output().find("Failed to setup app: failed to resolve app data dir\n"),
            std::string::npos);
}

} // namespace
} // namespace tessaly::testing
