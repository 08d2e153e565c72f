// A program started with pipes on its standard input and output, for the tests and benchmarks
// that talk to the real executable line by line. Standard error is inherited unless a file is
// named. The environment is this process's own (so ScopedEnv and ScopedDataFolders reach the
// child), with the launch's entries put before it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace tessaly::testing {

struct ChildLaunch {
  std::vector<std::string> environment = {}; // "NAME=value", ahead of this process's own
  std::filesystem::path errors = {};         // standard error goes to this file when set
  bool default_sigpipe = false;              // SIGPIPE at its default, as in a fresh process
  bool quiet = false; // standard input and output are /dev/null instead of pipes
};

class ChildProcess {
public:
  // Starts `argv[0]` (a path, or a name looked up in PATH); throws when it cannot start.
  explicit ChildProcess(const std::vector<std::string> &argv, const ChildLaunch &launch = {});
  ~ChildProcess(); // closes the pipes and waits, ending the child first if it still runs
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }
  bool write(std::string_view bytes);
  // The next line of its standard output without the line feed; nothing at the end of output.
  std::optional<std::string> read_line();
  // As read_line(), but nothing also when no line came within `wait_ms`.
  std::optional<std::string> read_line(int wait_ms);
  // Everything it writes until it closes its standard output.
  std::string read_all();
  void close_input();
  // The reader goes away: what the child writes from now on meets a pipe with no reader.
  void close_output();
  void kill(int signal);
  // Closes its input and waits: the exit status, or minus the signal that ended it.
  int wait();
  // As wait(), but the status as waitpid() gives it; `usage` receives the CPU time it used.
  int wait_raw(struct rusage *usage = nullptr);

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  int status_ = 0;
};

} // namespace tessaly::testing
