// The running processes as /proc shows them. A process's name is the file name of its
// executable (the "exe" link), else of the first word of its command line (another user's
// processes hide their link), else its "comm" (kernel threads have neither); invalid UTF-8 in a
// name becomes U+FFFD. The root is a parameter so tests read a tree of their own.
#pragma once

#include "src/platform/processes.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace tessaly::platform::linux_backend {

inline constexpr std::string_view kProcRoot = "/proc";

// Every numbered entry of `root` that still names a process when it is read.
std::vector<ProcessEntry> read_process_table(const std::filesystem::path &root);

std::shared_ptr<ProcessTable> make_proc_process_table();

} // namespace tessaly::platform::linux_backend
