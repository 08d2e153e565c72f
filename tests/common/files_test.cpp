// Whole-file replacement: what a reader and other users of the machine can see of the file.
#include "src/common/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kWide = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;

fs::perms mode(const fs::path &file) {
  return fs::status(file).permissions() & fs::perms::all;
}

// A grant written over a readable file, with a readable temporary file left from an earlier
// run, ends the user's alone; a plain replacement keeps the file's own permissions.
TEST(Files, APrivateFileIsTheOwnersAloneAndAPlainOneKeepsItsPermissions) {
  testing::TempDir dir;
  for (const bool owner_only : {true, false}) {
    const fs::path file = dir.path() / (owner_only ? "grant" : "settings");
    testing::write_file(file, "old");
    testing::write_file(file.string() + ".tmp", "left over");
    fs::permissions(file, kWide);
    fs::permissions(file.string() + ".tmp", kWide);
    const Status written =
        owner_only ? replace_private_file(file, "new") : replace_file(file, "new");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(testing::read_file(file), "new");
    EXPECT_EQ(mode(file), owner_only ? kOwnerOnly : kWide) << file;
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
}

// Under an open umask: a new file of either kind, and a folder made private (or one that was
// there, open to all), are the owner's alone; a cut-short replacement is taken away.
TEST(Files, NewFilesAndPrivateFoldersAreTheOwnersAloneWhateverTheUmask) {
  testing::TempDir dir;
  const mode_t before = ::umask(022);
  const fs::path folder = dir.path() / "data" / "com.tessaly.desktop";
  fs::create_directories(dir.path() / "data" / "old");
  fs::permissions(dir.path() / "data" / "old", fs::perms::all);
  const Status made = make_private_folder(folder);
  const Status again = make_private_folder(dir.path() / "data" / "old");
  const Status plain = replace_file(folder / "marker", "1");
  const Status secret = replace_private_file(folder / "settings.json", "{}");
  ::umask(before);
  ASSERT_TRUE(made && again && plain && secret);
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(mode(dir.path() / "data" / "old"), fs::perms::owner_all);
  EXPECT_EQ(mode(folder / "marker"), kOwnerOnly);
  EXPECT_EQ(mode(folder / "settings.json"), kOwnerOnly);

  testing::write_file(folder / "settings.json.tmp", "{\"half");
  remove_unfinished_replacement(folder / "settings.json");
  EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
  EXPECT_EQ(testing::read_file(folder / "settings.json"), "{}");
}

} // namespace
} // namespace tessaly
