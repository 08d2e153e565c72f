// What the desktop program keeps (its databases with their WAL and shared-memory files, the log,
// the settings) is the user's alone whatever the umask it was started with: on a machine whose
// home folders others may enter, meeting text must not be readable by other local users.
#include "tests/program/program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using PrivateFiles = ProgramTest;

// Until each of `files` exists (the stores open on threads of their own).
bool wait_for_files(Program &program, const std::vector<fs::path> &files) {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline && program.running()) {
    bool all = true;
    for (const fs::path &file : files)
      all = all && fs::exists(file);
    if (all) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(PrivateFiles, WhatTheProgramKeepsIsTheUsersAloneUnderAnOpenUmask) {
  Program program(root.path());
  // The marker the test itself put there is not the program's.
  const fs::path own_marker = program.roaming() / "stt-flag";
  const mode_t umask_before = ::umask(022);
  program.start();
  ::umask(umask_before);
  const fs::path notes = program.local() / "notes.db";
  ASSERT_TRUE(wait_for_files(
      program, {notes, fs::path(notes.string() + "-wal"), fs::path(notes.string() + "-shm"),
                program.local() / "history.db", program.local() / "logs" / "brevant.log",
                program.roaming() / "settings.json"}))
      << program.log();

  std::vector<std::string> open_to_others;
  for (const fs::path &folder : {program.local(), program.roaming()}) {
    const auto check = [&](const fs::path &path) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0 || path == own_marker) return;
      if ((info.st_mode & 077) != 0)
        open_to_others.push_back(path.string() + " " + std::to_string(info.st_mode & 0777));
    };
    check(folder);
    for (const auto &entry : fs::recursive_directory_iterator(folder))
      check(entry.path());
  }
  EXPECT_TRUE(open_to_others.empty()) << ::testing::PrintToString(open_to_others);
}

} // namespace
} // namespace tessaly::testing
