// A program started with pipes on its standard input and output, for the tests and benchmarks
// that talk to the real executable line by line. Standard error is inherited. The environment is
// this process's own, so ScopedEnv and ScopedDataFolders reach the child.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tessaly::testing {

class ChildProcess {
public:
  // Starts `argv[0]` (a path, or a name looked up in PATH); throws when it cannot start.
  explicit ChildProcess(const std::vector<std::string> &argv);
  ~ChildProcess(); // closes the pipes and waits, ending the child first if it still runs
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }
  bool write(std::string_view bytes);
  // The next line of its standard output without the line feed; nothing at the end of output.
  std::optional<std::string> read_line();
  // Everything it writes until it closes its standard output.
  std::string read_all();
  void close_input();
  // Closes its input and waits: the exit status, or -1 when it did not exit normally.
  int wait();

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

} // namespace tessaly::testing
