/*
 * Starts a program through posix_spawnp, exchanges bytes with it over two pipes and collects its
 * exit status. The line readers and read_all() share one buffer, so they can be mixed without
 * losing bytes. A pid_ above zero means the child has not been waited for yet; pid_ and the
 * descriptors turn to -1 once released, so closing, waiting and destruction can follow one
 * another.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char **environ;

namespace tessaly::testing {
namespace {

// Setting -1 makes a second close harmless, even after the number has been reused for another
// file.
void close_fd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const ChildLaunch &launch) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see its end; dup2 clears the flag on the copies.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.quiet) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  if (!launch.errors.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so the default has to be asked for.
  if (launch.default_sigpipe) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  std::vector<std::string> environment = launch.environment;
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  // These pointers reach into environment's strings, so they are taken only after it has stopped
  // growing.
  std::vector<char *> envp;
  for (std::string &entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  // Returns the error number itself rather than setting errno. Afterwards the parent drops the
  // child's ends, or reads would never meet the end of output.
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (rc != 0) {
    close_fd(input_);
    close_fd(output_);
    throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    close_fd(input_);
    close_fd(output_);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
}

bool ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line() {
  for (;;) {
    // One read may bring several lines; the rest stays in buffered_ and serves the next calls
    // without touching the pipe.
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ChildProcess::read_line(int wait_ms) {
  // A line already buffered must skip the poll, since the pipe itself may stay silent.
  if (buffered_.find('\n') == std::string::npos) {
    pollfd ready{output_, POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&ready, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    if (polled <= 0) return std::nullopt;
  }
  return read_line();
}

std::string ChildProcess::read_all() {
  for (;;) {
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
  return std::exchange(buffered_, {});
}

void ChildProcess::close_input() {
  close_fd(input_);
}

void ChildProcess::close_output() {
  close_fd(output_);
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  const int status = wait_raw();
  // Exit status 3 gives 3; an end by SIGKILL gives -9.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int ChildProcess::wait_raw(struct rusage *usage) {
  // Closing the input lets a child that reads to its end finish. The output stays open until the
  // child is gone, so its last writes still have a reader.
  close_fd(input_);
  // A repeated call skips the wait and returns the stored status, leaving usage untouched.
  if (pid_ > 0) {
    while (::wait4(pid_, &status_, 0, usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  close_fd(output_);
  return status_;
}

} // namespace tessaly::testing
