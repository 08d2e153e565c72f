// The process table from a /proc tree of the test's own (each source of a name, and what is
// left out), then from this machine's: our own process and a child started under a copied name.
#include "src/platform/linux/proc_processes.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

namespace tessaly::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ChildProcess;
using tessaly::testing::TempDir;

// What one process folder holds. An empty member means its file is not created at all, which
// differs from a file that is there but empty.
struct FakeProcess {
  std::optional<std::string> exe; // the link's target
  std::optional<std::string> cmdline;
  std::optional<std::string> comm;
};

// Answers none for a pid that is not in the table, so a missing process is told apart from one
// with a wrong name.
std::optional<std::string> name_of(const std::vector<ProcessEntry> &table, std::uint32_t pid) {
  for (const auto &entry : table)
    if (entry.pid == pid) return entry.name;
  return std::nullopt;
}

TEST(ProcProcesses, NamesComeFromTheExecutableThenTheCommandLineThenComm) {
  TempDir root;
  // The lengths are given because a plain literal would end at its first NUL, losing the
  // arguments. Process 10 has three differing sources and the link wins; 11 loses the " (deleted)"
  // mark; 12 has no link, so the first argument's file name is used; 13 has an empty command line
  // and falls to comm, whose slash is kept; 14 has a byte that is not UTF-8, replaced by U+FFFD;
  // 15 has no source and is left out.
  const std::map<std::uint32_t, FakeProcess> processes{
      {10, {"/opt/zoom/zoom", std::string("/opt/zoom/ZoomLauncher\0--x\0", 27), "ZoomLauncher\n"}},
      {11, {"/usr/lib/firefox-esr/firefox-esr (deleted)", std::nullopt, "firefox-esr\n"}},
      {12,
       {std::nullopt, std::string("/usr/bin/teams-for-linux\0--ozone\0", 33), "teams-for-lin\n"}},
      {13, {std::nullopt, std::string("", 0), "kworker/0:1\n"}},
      {14, {"/tmp/zo\xffom", std::nullopt, std::nullopt}},
      {15, {std::nullopt, std::nullopt, std::nullopt}}, // ended while it was read
  };
  for (const auto &[pid, p] : processes) {
    const fs::path dir = root / std::to_string(pid);
    fs::create_directories(dir);
    // The link's target need not exist: the name has to come from the link's text.
    if (p.exe) fs::create_symlink(*p.exe, dir / "exe");
    if (p.cmdline) std::ofstream(dir / "cmdline", std::ios::binary) << *p.cmdline;
    if (p.comm) std::ofstream(dir / "comm") << *p.comm;
  }
  // Entries whose names are not numbers, folders and a file alike, must not become processes.
  fs::create_directories(root / "self");
  fs::create_directories(root / "sys");
  std::ofstream(root / "uptime") << "1.0 1.0\n";

  auto table = read_process_table(root.path());
  // Directory order is unspecified, so the table is sorted before it is compared.
  std::sort(table.begin(), table.end(), [](auto &a, auto &b) { return a.pid < b.pid; });
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (const auto &entry : table)
    got.emplace_back(entry.pid, entry.name);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::string>>{
                     {10, "zoom"},
                     {11, "firefox-esr"},
                     {12, "teams-for-linux"},
                     {13, "kworker/0:1"},
                     {14, "zo\uFFFDom"},
                 }));
  EXPECT_TRUE(read_process_table(root / "missing").empty());
}

TEST(ProcProcesses, TheMachinesTableHoldsUsAndAChildUnderItsCopiedName) {
  TempDir folder;
  const fs::path zoom = folder / "zoom";
  // A running copy of cat has this path as its /proc exe link, so it is listed as "zoom" and not
  // "cat".
  fs::copy_file("/bin/cat", zoom);
  fs::permissions(zoom, fs::perms::owner_all);
  ChildProcess child({zoom.string()}); // cat waits on its standard input

  const auto table = make_proc_process_table()->list();
  // Our own name is read from the link, so the test holds whatever its binary is called.
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(name_of(table, static_cast<std::uint32_t>(getpid())), self);
  EXPECT_EQ(name_of(table, static_cast<std::uint32_t>(child.pid())), "zoom");

  // End of input lets cat finish with 0; with its input still open the wait would not end.
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
}

} // namespace
} // namespace tessaly::platform::linux_backend
