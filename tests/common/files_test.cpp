// Whole-file replacement: what a reader and other users of the machine can see of the file.
#include "src/common/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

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

// What may stand in the place of a file the program reads: a device behind a symlink, a pipe
// with no writer, a socket. Each is refused at once in words; the deadline is only the sign of
// a read that waits on the pipe.
TEST(Files, OnlyARegularFileIsReadAndAPipeIsNeverWaitedOn) {
  testing::TempDir dir;
  fs::create_symlink("/dev/zero", dir.path() / "zero.txt");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir.path() / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  for (const char *name : {"zero.txt", "pipe", "sock"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir.path() / name;
    auto read = std::async(std::launch::async, [file] { return read_file_bytes(file); });
    const bool waited = read.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
    while (read.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    ASSERT_FALSE(waited);
    const auto content = read.get();
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message, std::string(name) + " is not a regular file");
    EXPECT_EQ(check_regular_file(file).error().message,
              std::string(name) + " is not a regular file");
  }
  ::close(sock);
  EXPECT_TRUE(check_regular_file(dir.path() / "missing")); // the opener says what is missing
  EXPECT_EQ(read_file_bytes(dir.path()).error().message, "Is a directory");
}

// A file whose size the system does not know ahead (as those of /proc, which say 0) is held to
// the bound by the read itself; a file at the bound is read whole.
TEST(Files, TheReadItselfHoldsAFileToItsBound) {
  testing::TempDir dir;
  const auto maps = read_file_bytes("/proc/self/maps", 64);
  ASSERT_FALSE(maps);
  EXPECT_EQ(maps.error().message, "maps is over 64 bytes");
  testing::write_file(dir.path() / "ten", std::string(10, 'x'));
  EXPECT_EQ(read_file_bytes(dir.path() / "ten", 10).value_or(""), std::string(10, 'x'));
  EXPECT_EQ(read_file_bytes(dir.path() / "ten", 9).error().message, "ten is over 9 bytes");
  testing::write_file(dir.path() / "big", std::string(2 * 1024 * 1024 + 1, 'x'));
  EXPECT_EQ(read_file_bytes(dir.path() / "big", 2 * 1024 * 1024).error().message,
            "big is over 2 MB");
}

// With the address space bounded, as a program short of memory is, an endless device is
// refused in words instead of the read running out of memory and ending the process.
TEST(Files, AnEndlessDeviceIsRefusedUnderAnAddressSpaceLimit) {
  testing::TempDir dir;
  fs::create_symlink("/dev/zero", dir.path() / "zero.txt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory needs far more address space than any limit allows.
    const rlimit limit{.rlim_cur = 1ull << 30, .rlim_max = 1ull << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
#endif
    const auto content = read_file_bytes(dir.path() / "zero.txt");
    ::_exit(!content && content.error().message == "zero.txt is not a regular file" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace tessaly
