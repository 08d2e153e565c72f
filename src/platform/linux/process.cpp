/*
 * Launches a program from an argument list and turns its end into an exit status or an error. Both
 * entry points share one spawn step and one wait step. They differ in where the wait runs: on the
 * calling thread, or on a detached one that then calls the listener.
 */
#include "src/platform/linux/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char **environ;

namespace tessaly::platform::linux_backend {
namespace {

Result<pid_t> spawn(const std::vector<std::string> &argv) {
  if (argv.empty()) return fail("no program to run");
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  // posix_spawnp finds the end of the list by this null pointer.
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (spawned != 0) return fail("could not start {}: {}", argv[0], std::strerror(spawned));
  return pid;
}

Result<int> wait_for(pid_t pid, const std::string &name) {
  int status = 0;
  // A signal handled by this process interrupts the wait with EINTR while the child is still
  // unreaped, so the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("could not wait for {}: {}", name, std::strerror(errno));
  }
  if (!WIFEXITED(status)) return fail("{} ended by signal {}", name, WTERMSIG(status));
  return WEXITSTATUS(status);
}

} // namespace

Result<int> run_program(const std::vector<std::string> &argv) {
  TRY(pid, spawn(argv));
  return wait_for(pid, argv[0]);
}

Status start_program(const std::vector<std::string> &argv, ProgramEnded ended) {
  const auto pid = spawn(argv);
  if (!pid) return tl::unexpected(pid.error());
  // Detached: the program may outlive this process's wish to hear of it, and nothing joins a
  // thread that waits for the user to close a browser.
  std::thread([pid = *pid, name = argv[0], ended = std::move(ended)] {
    const auto result = wait_for(pid, name);
    if (ended) ended(result);
  }).detach();
  return {};
}

} // namespace tessaly::platform::linux_backend
