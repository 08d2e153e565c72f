#include "src/platform/linux/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace tessaly::platform::linux_backend {

Result<int> run_program(const std::vector<std::string> &argv) {
  if (argv.empty()) return fail("no program to run");
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (spawned != 0) return fail("could not start {}: {}", argv[0], std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("could not wait for {}: {}", argv[0], std::strerror(errno));
  }
  if (!WIFEXITED(status)) return fail("{} ended by signal {}", argv[0], WTERMSIG(status));
  return WEXITSTATUS(status);
}

} // namespace tessaly::platform::linux_backend
