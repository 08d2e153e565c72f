// Whole-file replacement: what a reader and other users of the machine can see of the file.
#include "src/common/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tessaly
