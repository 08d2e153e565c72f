// The log export on real log files: the 30-minute cut-off with continuation lines, the older
// file first with the record carried across, line ends, what counts as a time stamp, missing
// files, the file name in local time, and the command with its folders from the environment.
#include "src/commands/dispatch.h"
#include "src/commands/log_export.h"
#include "src/common/paths.h"
#include "src/platform/fake/fake_opener.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// 2025-03-14 09:05:00 UTC.
const Clock::time_point kNow = Clock::from_time_t(1741943100);

// The offset is subtracted to reach UTC: 10:05 at +01:00 and 04:05 at -05:00 are both 09:05Z. The
// letter between date and time may be lower case. Refused are a date alone, a time without an
// offset, a day that does not exist, a point with no digits after it and an offset without its
// colon.
TEST(LogExport, TimeStampsAreRfc3339DateTimesWithAnOffset) {
  EXPECT_EQ(parse_rfc3339("2025-03-14T09:05:00Z"), kNow);
  EXPECT_EQ(parse_rfc3339("2025-03-14T09:05:00.250000Z"), kNow + 250ms);
  EXPECT_EQ(parse_rfc3339("2025-03-14T10:05:00+01:00"), kNow);
  EXPECT_EQ(parse_rfc3339("2025-03-14t04:05:00-05:00"), kNow);
  for (const char *not_a_stamp : {"2025-03-14", "2025-03-14T09:05:00", "2025-02-30T00:00:00Z",
                                  "2025-03-14T09:05:00.Z", "INFO", "", "2025-03-14T09:05:00+0100"})
    EXPECT_EQ(parse_rfc3339(not_a_stamp), std::nullopt) << not_a_stamp;
}

// With now at 09:05 and a window of 30 minutes the cut-off is 08:35:00, which is itself still
// inside; a record one microsecond earlier is dropped. A line without a time stamp shares the fate
// of the record before it, and a line before any record is dropped.
TEST(LogExport, KeepsTheRecordsOfTheLastHalfHourWithTheirContinuationLines) {
  TempDir logs;
  write_file(logs / "brevant.log.1", "orphan line before any record\n"
                                     "2025-03-14T08:34:00Z INFO old record\n"
                                     "  old continuation\n"
                                     "2025-03-14T08:55:00Z INFO recent in the older file\r\n"
                                     "carried continuation\r\n");
  write_file(logs / "brevant.log", "continuation at the top of the newer file\n"
                                   "2025-03-14 a date alone is a continuation\n"
                                   "\n"
                                   "2025-03-14T08:34:59.999999Z WARN just too old\n"
                                   "  its continuation\n"
                                   "2025-03-14T08:35:00Z INFO exactly at the cut-off\n"
                                   "last line without a line feed");
  // Oldest first: the newer file's first lines belong to the last record of the older one. With
  // the order reversed they would follow no record and be lost.
  const fs::path sources[] = {logs / "brevant.log.1", logs / "brevant.log"};
  // Line ends come out uniform: CR LF becomes LF, and the last line gets the LF it lacked.
  EXPECT_EQ(recent_log_lines(sources, kNow - kLogExportWindow),
            "2025-03-14T08:55:00Z INFO recent in the older file\n"
            "carried continuation\n"
            "continuation at the top of the newer file\n"
            "2025-03-14 a date alone is a continuation\n"
            "\n"
            "2025-03-14T08:35:00Z INFO exactly at the cut-off\n"
            "last line without a line feed\n");
}

TEST(LogExport, WritesTheFileNamedInLocalTimeEvenWhenNothingIsRecent) {
  // Berlin is one hour ahead of UTC on this date, so 09:05 UTC has to appear as 10-05 in the file
  // name.
  tessaly::testing::ScopedTimeZone zone("Europe/Berlin");
  TempDir logs, downloads;
  auto written = export_recent_logs(logs.path(), downloads.path(), kNow);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, downloads / "Tessaly log 2025-03-14 10-05.txt");
  EXPECT_EQ(read_file(*written), "");

  write_file(logs / "brevant.log", "2025-03-14T09:00:00Z INFO now\n");
  written = export_recent_logs(logs.path(), downloads.path(), kNow); // same minute: replaced
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(*written), "2025-03-14T09:00:00Z INFO now\n");

  // The function does not create the target folder; a missing one is an error. Choosing a folder
  // that exists is left to the command.
  EXPECT_FALSE(export_recent_logs(logs.path(), downloads / "missing", kNow));
}

TEST(LogExport, TheCommandWritesIntoDownloadsAndShowsTheFile) {
  TempDir root;
  // Set before local_data_dir() is called below, so that the logs are written and looked for under
  // the temporary root and not in the user's real folders.
  tessaly::testing::ScopedDataFolders folders(root.path());
  tessaly::testing::ScopedEnv downloads_env("XDG_DOWNLOAD_DIR", (root / "Downloads").string());
  fs::create_directories(root / "Downloads");
  const fs::path log_folder = *local_data_dir() / "logs";
  fs::create_directories(log_folder);
  // The command goes by the real clock, so fixed stamps would soon all be too old. These are made
  // from the current time, in UTC to match the literal "Z"; one hour back lies clearly outside the
  // window.
  const auto stamp = [](Clock::time_point at) {
    const std::time_t t = Clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  };
  write_file(log_folder / "brevant.log",
             stamp(Clock::now() - 1h) + " INFO old\n" + stamp(Clock::now()) + " INFO new\n");
  auto host = std::make_shared<testing::FakeHost>();
  auto opener = std::make_shared<platform::fake::FakeOpener>();
  host->states().manage(std::shared_ptr<platform::SystemOpener>(opener));
  const Answer answer = testing::dispatch_now("export_logs", "{}", host);
  ASSERT_TRUE(answer.ok) << answer.json;
  const fs::path file = Json::parse(answer.json).get<std::string>();
  EXPECT_EQ(file.parent_path(), root / "Downloads");
  EXPECT_EQ(read_file(file).find("INFO old"), std::string::npos);
  EXPECT_NE(read_file(file).find("INFO new"), std::string::npos);
  // The file shown to the user is the one named in the answer.
  EXPECT_EQ(opener->revealed(), std::vector<std::string>{file.string()});
}

// A desktop without its user folders: the export goes to the home folder and the answer names
// the file there, rather than failing on a folder that does not exist.
TEST(LogExport, WithoutADownloadsFolderTheHomeFolderTakesTheFile) {
  TempDir root;
  tessaly::testing::ScopedDataFolders folders(root.path());
  // The variable names a folder that is never created here, which is what sends the export to the
  // home folder.
  tessaly::testing::ScopedEnv downloads_env("XDG_DOWNLOAD_DIR", (root / "Downloads").string());
  fs::create_directories(folders.profile());
  fs::create_directories(*local_data_dir() / "logs");
  // No opener is registered, and the export still succeeds: showing the file is not a condition
  // for writing it.
  auto host = std::make_shared<testing::FakeHost>();
  const Answer answer = testing::dispatch_now("export_logs", "{}", host);
  ASSERT_TRUE(answer.ok) << answer.json;
  const fs::path file = Json::parse(answer.json).get<std::string>();
  EXPECT_EQ(file.parent_path(), folders.profile());
  EXPECT_TRUE(fs::is_regular_file(file));
  // The missing folder was not created on the way.
  EXPECT_FALSE(fs::exists(root / "Downloads"));
}

} // namespace
} // namespace tessaly::commands
