// The processes below one process, read from /proc: for the tests and benchmarks that count what
// a program started (WebKit's web processes) or weigh it (resident and proportional set sizes).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tessaly::testing {

struct ProcessInfo {
  pid_t pid = 0;
  std::string name; // as /proc/PID/comm has it, cut at 15 characters ("WebKitWebProces")
};

inline constexpr const char *kWebProcessName = "WebKitWebProces";

// `root` first, then every process below it, each after its parent.
std::vector<ProcessInfo> process_tree(pid_t root);

// A field of /proc/PID/status or /proc/PID/smaps_rollup ("VmRSS", "Pss") in KiB; 0 when unread.
long process_kib(pid_t pid, const std::string &file, const std::string &field);

} // namespace tessaly::testing
