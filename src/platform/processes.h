// The running processes: each one's executable file name and process id, from a fresh look
// every call (nothing is cached). A process that cannot be read is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::platform {

struct ProcessEntry {
  std::string name; // the executable's file name ("zoom", "chrome"); valid UTF-8
  std::uint32_t pid = 0;
};

class ProcessTable {
public:
  virtual ~ProcessTable() = default;
  virtual std::vector<ProcessEntry> list() = 0;
};

} // namespace tessaly::platform
