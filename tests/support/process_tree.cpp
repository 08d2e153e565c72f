/*
 * Reads the parent of each process from /proc/PID/stat into a map from parent to children, then
 * walks that map level by level from the root. Memory figures are read separately, one field of
 * one file per call. The listing is no atomic snapshot: processes may start or end while it is
 * read.
 */
#include "tests/support/process_tree.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tessaly::testing {

std::vector<ProcessInfo> process_tree(pid_t root) {
  std::multimap<pid_t, ProcessInfo> children;
  std::string root_name;
  // When /proc cannot be opened the loop has no entries, and the result is the root alone with an
  // empty name.
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "PID (NAME) STATE PPID ...": the name may hold spaces and brackets of its own.
    const auto open = stat.find('('), close = stat.rfind(')');
    // A process that ended meanwhile leaves the line empty and is skipped. "12 (a) b) S 3" gives
    // the name "a) b", state S and parent 3.
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
      continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    ProcessInfo info{std::stoi(pid), stat.substr(open + 1, close - open - 1)};
    if (info.pid == root) root_name = info.name;
    children.emplace(parent, std::move(info));
  }
  std::vector<ProcessInfo> tree{{root, root_name}};
  // Goes by index because push_back may move the elements; the children added here are visited in
  // later rounds.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [from, to] = children.equal_range(tree[i].pid);
    for (auto it = from; it != to; ++it)
      tree.push_back(it->second);
  }
  return tree;
}

long process_kib(pid_t pid, const std::string &file, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  // The colon keeps "Pss" from matching "Pss_Anon:". From "VmRSS:  1234 kB" atol skips the blanks
  // and stops at the unit, giving 1234.
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

} // namespace tessaly::testing
