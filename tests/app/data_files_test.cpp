// The data-file move on real folders: groups move whole, nothing is overwritten or paired with
// a file it did not come with, and a failed move leaves the group where it was.
#include "src/app/data_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

struct Folders {
  TempDir root;
  fs::path roaming = root / "roaming";
  fs::path local = root / "local";
  Folders() {
    fs::create_directories(roaming);
    fs::create_directories(local);
  }
};

std::vector<std::string> files_in(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DataFileMove, MovesWholeGroupsAndLeavesWhatIsInBothFolders) {
  Folders f;
  for (const char *name : {"notes.db", "notes.db-wal", "notes.db-shm", "dictionary",
                           "dictionary-declined", "auth_tokens.json", "knowledge.db"})
    write_file(f.roaming / name, std::string("old ") + name);
  write_file(f.local / "knowledge.db", "current");

  const DataFileMove outcome = move_data_files(f.roaming, f.local);
  EXPECT_EQ(outcome.moved, 3);
  EXPECT_TRUE(outcome.not_moved.empty());
  EXPECT_EQ(outcome.in_both, std::vector<std::string>{"knowledge.db"});
  EXPECT_EQ(files_in(f.roaming), std::vector<std::string>{"knowledge.db"});
  EXPECT_EQ(read_file(f.local / "notes.db-wal"), "old notes.db-wal");
  EXPECT_EQ(read_file(f.local / "knowledge.db"), "current");
  EXPECT_EQ(data_file_folder(f.roaming, f.local, "knowledge.db"), f.local);
  EXPECT_EQ(data_file_folder(f.roaming, f.local, "history.db"), f.local);
}

TEST(DataFileMove, NothingHappensForOneFolderOrNothingToMove) {
  Folders f;
  write_file(f.roaming / "notes.db", "x");
  EXPECT_EQ(move_data_files(f.roaming, f.roaming).moved, 0);
  EXPECT_TRUE(fs::exists(f.roaming / "notes.db"));
  const DataFileMove none = move_data_files(f.local, f.root / "elsewhere");
  EXPECT_EQ(none.moved, 0);
  EXPECT_TRUE(none.not_moved.empty() && none.in_both.empty());
}

// SQLite drops a write-ahead log that lies beside an empty database, so a companion left alone
// in the roaming folder moves like any group and counts as one data file.
TEST(DataFileMove, ACompanionLeftAloneMovesAndCounts) {
  for (const char *orphan : {"notes.db-wal", "notes.db-shm"}) {
    SCOPED_TRACE(orphan);
    Folders f;
    write_file(f.roaming / orphan, "pages");
    const DataFileMove outcome = move_data_files(f.roaming, f.local);
    EXPECT_EQ(outcome.moved, 1);
    EXPECT_TRUE(outcome.not_moved.empty() && outcome.in_both.empty());
    EXPECT_TRUE(files_in(f.roaming).empty());
    EXPECT_EQ(read_file(f.local / orphan), "pages");
    EXPECT_EQ(data_file_folder(f.roaming, f.local, "notes.db"), f.local);
  }
}

TEST(DataFileMove, AForeignCompanionInTheLocalFolderBlocksTheMove) {
  Folders f;
  write_file(f.roaming / "notes.db", "db");
  write_file(f.local / "notes.db-wal", "pages of another database");
  EXPECT_EQ(move_data_files(f.roaming, f.local).not_moved, std::vector<std::string>{"notes.db"});
  EXPECT_EQ(read_file(f.roaming / "notes.db"), "db");
  EXPECT_FALSE(fs::exists(f.local / "notes.db"));
}

TEST(DataFileMove, ACompanionInBothFoldersBlocksTheMove) {
  Folders f;
  write_file(f.roaming / "history.db", "db");
  write_file(f.roaming / "history.db-journal", "old journal");
  write_file(f.local / "history.db-journal", "other journal");
  const DataFileMove outcome = move_data_files(f.roaming, f.local);
  EXPECT_EQ(outcome.not_moved, std::vector<std::string>{"history.db"});
  EXPECT_EQ(read_file(f.roaming / "history.db"), "db");
  EXPECT_EQ(data_file_folder(f.roaming, f.local, "history.db"), f.roaming);
}

// The two folders on different file systems: rename fails, so the files are copied, flushed
// and removed; a member that cannot be copied sends the moved members back.
class DataFileMoveAcrossDevices : public ::testing::Test {
protected:
  void SetUp() override {
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(local_root.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
      GTEST_SKIP() << "needs /dev/shm on another file system";
    roaming = fs::path("/dev/shm") / local_root.path().filename();
    fs::create_directories(roaming);
  }
  void TearDown() override {
    if (!roaming.empty()) fs::remove_all(roaming);
  }
  TempDir local_root;
  fs::path roaming;
};

TEST_F(DataFileMoveAcrossDevices, CopiesWhenRenameFails) {
  write_file(roaming / "notes.db", "meetings");
  write_file(roaming / "notes.db-wal", "log");
  const DataFileMove outcome = move_data_files(roaming, local_root.path());
  EXPECT_EQ(outcome.moved, 1);
  EXPECT_TRUE(files_in(roaming).empty());
  EXPECT_EQ(read_file(local_root / "notes.db"), "meetings");
  EXPECT_EQ(read_file(local_root / "notes.db-wal"), "log");
}

TEST_F(DataFileMoveAcrossDevices, AFailedMemberSendsTheGroupBack) {
  write_file(roaming / "dictionary-declined", "declined");
  fs::create_directories(roaming / "dictionary"); // a folder cannot be copied as a file
  const DataFileMove outcome = move_data_files(roaming, local_root.path());
  EXPECT_EQ(outcome.moved, 0);
  EXPECT_EQ(outcome.not_moved, std::vector<std::string>{"dictionary"});
  EXPECT_EQ(read_file(roaming / "dictionary-declined"), "declined");
  EXPECT_TRUE(files_in(local_root.path()).empty());
  EXPECT_EQ(data_file_folder(roaming, local_root.path(), "dictionary"), roaming);
}

} // namespace
} // namespace tessaly::app
