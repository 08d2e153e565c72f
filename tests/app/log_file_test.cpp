/*
 * Checks the rotating log against real files in temporary folders: when the current file moves
 * aside to .1, where a line lands around that moment and what is left when no file can be opened.
 * The state of the folder before open_log decides the rotation at start, and the writes through
 * the returned sink then drive the rotation during the run. Files are read back while the sink is
 * still open, so the checks rely on a line being in the file once write returns.
 */
#include "src/app/log_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// The marker goes in first because resize_file keeps the leading bytes and fills the rest with
// zeros, so a moved file can still be recognised by its start.
void make_file_of_size(const fs::path &file, std::uintmax_t size) {
  write_file(file, "old\n");
  fs::resize_file(file, size);
}

void write_info(LogSink &sink, std::string_view message) {
  sink.write(
      LogRecord{std::chrono::system_clock::now(), LogLevel::Info, "brevant_desktop", message, {}});
}

TEST(LogFile, RotatesAtStartOnlyPastTheLimit) {
  struct Case {
    std::uintmax_t size;
    // True when open_log itself moves the file; in the false case the file still moves, but after
    // the first write.
    bool rotated;
  } cases[] = {{kLogRotateBytes, false}, {kLogRotateBytes + 1, true}};
  for (const Case &c : cases) {
    TempDir dir;
    const fs::path logs = dir / "logs";
    make_file_of_size(logs / "brevant.log", c.size);
    write_file(logs / "brevant.log.1", "older generation\n");
    LogSetup setup = open_log(logs);
    ASSERT_EQ(setup.file, logs / "brevant.log");
    write_info(*setup.sink, "hello");
    // Read after the write, so .1 holds the old log alone in one case and the old log plus the new
    // line in the other.
    const std::string previous = read_file(logs / "brevant.log.1");
    if (c.rotated) {
      EXPECT_EQ(previous.size(), c.size) << "the old .1 is replaced by the old log";
      EXPECT_LT(fs::file_size(logs / "brevant.log"), 100u) << "a new file was started";
      EXPECT_NE(read_file(logs / "brevant.log").find("hello"), std::string::npos);
    } else {
      // Appended to; the line then takes it past the limit, so it moves aside during the run.
      EXPECT_GT(previous.size(), c.size);
      EXPECT_TRUE(previous.starts_with("old\n"));
      EXPECT_TRUE(previous.ends_with("hello\n"));
      // The replacement file exists, empty, as soon as the rotation is done, without waiting for
      // another line.
      EXPECT_EQ(fs::file_size(logs / "brevant.log"), 0u);
    }
  }
}

TEST(LogFile, CreatesTheFolderAndWritesWholeLines) {
  TempDir dir;
  const fs::path logs = dir / "a" / "b" / "logs";
  LogSetup setup = open_log(logs);
  write_info(*setup.sink, "first");
  write_info(*setup.sink, "second");
  const std::string text = read_file(logs / "brevant.log");
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO brevant_desktop: (first|second)\n)");
  const std::string first_line = text.substr(0, text.find('\n') + 1);
  EXPECT_TRUE(std::regex_match(first_line, line)) << first_line;
  EXPECT_NE(text.find("second\n"), std::string::npos);
}

TEST(LogFile, RotatesDuringARunWhenItPassesTheLimit) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  // Ten bytes below the limit survives the check at start, and any formatted line is longer than
  // ten bytes.
  make_file_of_size(logs / "brevant.log", kLogRotateBytes - 10);
  LogSetup setup = open_log(logs);
  write_info(*setup.sink, "pushes it over the limit");
  EXPECT_TRUE(fs::exists(logs / "brevant.log.1"));
  write_info(*setup.sink, "goes to the new file");
  const std::string fresh = read_file(logs / "brevant.log");
  EXPECT_NE(fresh.find("goes to the new file"), std::string::npos);
  // The line that crosses the limit stays with the old file, since rotation follows the write.
  EXPECT_EQ(fresh.find("pushes it over"), std::string::npos);
}

TEST(LogFile, AFailedRotationKeepsAppendingToTheSameFile) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  make_file_of_size(logs / "brevant.log", kLogRotateBytes + 100);
  // A folder in the way of the rename makes it fail, as a held file would.
  fs::create_directories(logs / "brevant.log.1" / "in-the-way");
  LogSetup setup = open_log(logs);
  ASSERT_EQ(setup.file, logs / "brevant.log");
  write_info(*setup.sink, "still logged");
  write_info(*setup.sink, "and again");
  const std::string text = read_file(logs / "brevant.log");
  EXPECT_EQ(fs::file_size(logs / "brevant.log"), text.size());
  EXPECT_NE(text.find("still logged"), std::string::npos);
  EXPECT_NE(text.find("and again"), std::string::npos);
}

TEST(LogFile, FallsBackToStandardErrorWhenNoFileCanBeOpened) {
  TempDir dir;
  // A plain file at the folder's path means the folder cannot be created; the caller still gets a
  // usable sink, with an empty path.
  write_file(dir / "logs", "a file where the folder should be");
  LogSetup setup = open_log(dir / "logs");
  EXPECT_TRUE(setup.file.empty());
  ASSERT_NE(setup.sink, nullptr);
  EXPECT_TRUE(open_log({}).file.empty());
}

} // namespace
} // namespace tessaly::app
