// Reading /proc: see proc_processes.h.
#include "src/platform/linux/proc_processes.h"

#include "src/common/unicode_text.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace tessaly::platform::linux_backend {
namespace {

// Lists processes by walking a proc tree, where a directory named entirely as a decimal number is
// a process. read_process_table takes the number from pid_of and the name from process_name,
// leaves out entries lacking either, and makes the name valid UTF-8. ProcProcessTable puts this
// behind ProcessTable with a fixed root and reads the tree anew on each list().
std::optional<std::uint32_t> pid_of(const std::string &entry) {
  std::uint32_t pid = 0;
  const auto *end = entry.data() + entry.size();
  const auto [at, error] = std::from_chars(entry.data(), end, pid);
  if (error != std::errc() || at != end || entry.empty()) return std::nullopt;
  return pid;
}

// The mark is cut before the last slash is sought: "/usr/bin/foo (deleted)" gives "foo". A path
// without a slash is returned whole.
std::string file_name(std::string path) {
  // A running program whose file was replaced (an update) keeps its old link, marked so.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tries the sources in order, moving on when one gives no name. The exe link is unreadable for
// kernel threads and often for other users' processes; comm comes last because the kernel cuts it
// to 15 characters.
std::string process_name(const std::filesystem::path &dir) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink(dir / "exe", error);
  if (!error) {
    if (auto name = file_name(exe.string()); !name.empty()) return name;
  }
  if (auto cmdline = read_file(dir / "cmdline")) {
    // Arguments are separated by NUL bytes, so this keeps the first; without a NUL the whole text
    // is taken.
    const std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (auto name = file_name(first); !name.empty()) return name;
  }
  if (auto comm = read_file(dir / "comm")) {
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    return *comm;
  }
  return {};
}

class ProcProcessTable final : public ProcessTable {
public:
  std::vector<ProcessEntry> list() override { return read_process_table(kProcRoot); }
};

} // namespace

std::vector<ProcessEntry> read_process_table(const std::filesystem::path &root) {
  std::vector<ProcessEntry> out;
  std::error_code error;
  // The error_code overloads keep a missing root from throwing: the list is then empty, and an
  // error midway returns the entries gathered so far.
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const auto pid = pid_of(it->path().filename().string());
    if (!pid) continue;
    // A process that ended while the list was read has nothing left to read: leave it out.
    std::string name = process_name(it->path());
    if (name.empty()) continue;
    out.push_back({text::to_valid_utf8(name), *pid});
  }
  return out;
}

std::shared_ptr<ProcessTable> make_proc_process_table() {
  return std::make_shared<ProcProcessTable>();
}

} // namespace tessaly::platform::linux_backend
