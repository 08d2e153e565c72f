// A start is sent as NUL-terminated fields: the format's version "1", the working folder, then
// each argument. Arguments are C strings, so NUL can never be part of one and nothing needs
// escaping; bytes that are not UTF-8 pass unchanged. The instance answers "ok" once it has the
// start, then closes.
#include "src/platform/linux/socket_instance.h"

#include "src/common/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Logger logger{"brevant_desktop::single_instance"};
constexpr std::string_view kFormat = "1";
constexpr std::string_view kTaken = "ok";
// A start is a few arguments; anything larger is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
// How long the instance gives one connection to send its start.
constexpr auto kReceiveLimit = 5s;

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The one owner of a file descriptor, which it closes when destroyed. A value of -1 means none,
// and a moved-from object holds that, so no descriptor is closed twice.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// With follow_link false, a symbolic link is examined itself and fails the folder test, wherever
// it points. The mask 0077 covers all rights of group and others: mode 0700 passes, while 0750
// leaves 0050 and is refused.
Status check_private_folder(const std::filesystem::path &folder, bool follow_link) {
  struct stat st {};
  const int rc = follow_link ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
  if (rc != 0) return fail("{}: {}", folder.string(), error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("{} is not a folder", folder.string());
  if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", folder.string());
  if ((st.st_mode & 0077) != 0) return fail("{} is open to other users", folder.string());
  return {};
}

// Every field gets its own NUL, the last one included, so empty arguments survive and decode can
// notice a missing end. Folder "/a" with the argument "-x" becomes 8 bytes: 1, NUL, /, a, NUL, -,
// x, NUL.
std::string encode(const LaterStart &start) {
  std::string out(kFormat);
  out.push_back('\0');
  out += start.working_folder;
  out.push_back('\0');
  for (const std::string &argument : start.arguments) {
    out += argument;
    out.push_back('\0');
  }
  return out;
}

Result<LaterStart> decode(std::string_view message) {
  // The loop below relies on this: with a NUL at the very end, each find succeeds, and end + 1
  // never reaches past the message.
  if (message.empty() || message.back() != '\0') return fail("the start is cut short");
  std::vector<std::string> fields;
  while (!message.empty()) {
    const std::size_t end = message.find('\0');
    fields.emplace_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  // The version and the folder are required; a start without arguments has exactly these two
  // fields and is accepted.
  if (fields.size() < 2 || fields[0] != kFormat) return fail("the start is not in a known form");
  LaterStart start;
  start.working_folder = std::move(fields[1]);
  start.arguments.assign(std::make_move_iterator(fields.begin() + 2),
                         std::make_move_iterator(fields.end()));
  return start;
}

// Rounds up, so 0.4 ms left becomes 1 and the caller does not spin through polls of zero length. A
// deadline already passed gives 0, since poll takes a negative timeout as no limit.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// False when the deadline passed first.
Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&p, 1, millis_until(deadline));
    // Errors and hang-ups also make poll return a positive count; the send or recv that follows
    // then reports what happened.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // After a signal the wait starts again with its timeout worked out anew from the deadline, so
    // interruptions do not prolong it.
    if (errno != EINTR) return fail("poll: {}", error_text(errno));
  }
}

Status send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    TRY(ready, wait_for(fd, POLLOUT, deadline));
    if (!ready) return fail("timed out sending");
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error here, whatever the process does
    // with SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("send: {}", error_text(errno));
    }
    // The kernel may take only part of the data; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Everything up to the peer's end of sending.
Result<std::string> receive_all(int fd, Clock::time_point deadline) {
  std::string out;
  char buffer[4096];
  for (;;) {
    TRY(ready, wait_for(fd, POLLIN, deadline));
    if (!ready) return fail("timed out receiving");
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("recv: {}", error_text(errno));
    }
    // Zero bytes mark the peer's end of sending, which is the only thing that delimits a message:
    // it carries no length.
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
    // Checked after appending, so the text can pass the limit by at most one buffer, 4096 bytes,
    // before it is refused.
    if (out.size() > kMaxMessage) return fail("more than a start");
  }
}

// The user id comes from the kernel, which recorded it for the socket, not from anything the peer
// sends.
Result<uid_t> peer_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return fail("SO_PEERCRED: {}", error_text(errno));
  return peer.uid;
}

// The path must be shorter than sun_path, which open_lock checks before either public call gets
// this far. The zeroed structure supplies the closing NUL.
sockaddr_un socket_address(const std::filesystem::path &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// Being the instance, as an object: it holds the lock, the listening socket and, after serve, the
// thread that takes later starts. Destroying it gives the role up.
class SocketClaim final : public InstanceClaim {
public:
  SocketClaim(Fd lock, Fd listener, Fd wake, std::filesystem::path socket, ino_t inode)
      : lock_(std::move(lock)), listener_(std::move(listener)), wake_(std::move(wake)),
        socket_(std::move(socket)), inode_(inode) {}

  // Joining waits for a handler that is still running, so the claim must not be destroyed from
  // inside the handler.
  ~SocketClaim() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
    // Removed while the lock is still held, so a start that comes next never loses a socket
    // of its own to us.
    struct stat st {};
    // The inode number tells our socket from another file that has since taken the same path; only
    // our own is removed.
    if (::lstat(socket_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(socket_.c_str());
  }

  // Only the first call has an effect. Starts that connect before it wait in the listener's queue
  // and are taken once the thread runs.
  void serve(std::function<void(LaterStart)> handler) override {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, handler = std::move(handler)] { listen_loop(handler); });
  }

private:
  // One thread takes the connections in turn, so handlers never overlap, but a slow sender or
  // handler holds up the starts behind it.
  void listen_loop(const std::function<void(LaterStart)> &handler) {
    for (;;) {
      pollfd fds[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                       {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        logger.error("single instance: no longer taking later starts: {}", error_text(errno));
        return;
      }
      // Looked at before the listener, so a claim that is ending takes no further connections,
      // even if some are queued.
      if (fds[1].revents != 0) return;
      // A failed accept, for instance when the caller has already given up, leaves an invalid
      // descriptor and the loop goes back to waiting.
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.valid()) take(connection.get(), handler);
    }
  }

  // The peer's user is checked before a byte is read. A start that is refused or unreadable gets
  // no answer: the connection just closes, which the sender sees as an empty reply.
  static void take(int fd, const std::function<void(LaterStart)> &handler) {
    auto user = peer_user(fd);
    if (!user || *user != ::geteuid()) {
      logger.warn("single instance: refused a start from another user");
      return;
    }
    // One deadline spans reading, the handler and the answer, so time used by the first two is no
    // longer there to wait for the third.
    const auto deadline = Clock::now() + kReceiveLimit;
    auto start = receive_all(fd, deadline).and_then(decode);
    if (!start) {
      logger.warn("single instance: could not read a later start: {}", start.error().message);
      return;
    }
    // Runs on the listening thread and before the answer, so the sender hears "ok" only after the
    // handler has returned.
    handler(std::move(*start));
    (void)send_all(fd, kTaken, deadline);
  }

  Fd lock_; // first in, last out: the claim is freed after everything else
  Fd listener_;
  // An eventfd that the destructor writes once. Nobody reads it, so it stays readable and the loop
  // sees it at its next poll.
  Fd wake_;
  std::filesystem::path socket_;
  // Of the socket file as bound by become_instance; the destructor compares it before removing the
  // file.
  ino_t inode_;
  std::thread thread_;
};

// NotListening is a passing state that callers may retry; lasting failures travel as the error of
// the Result instead.
enum class Reach { Taken, NotListening };

// Hands the start to the instance listening on `path`. NotListening when there is no socket or
// nobody accepts on it: the instance is still starting, or just ending.
Result<Reach> send_start(const std::filesystem::path &path, const std::string &message,
                         Clock::time_point deadline) {
  // Not followed, so a link at this path fails the socket test below.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Reach::NotListening;
    return fail("{}: {}", path.string(), error_text(errno));
  }
  if (!S_ISSOCK(st.st_mode)) return fail("{} is not a socket", path.string());
  if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", path.string());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("socket: {}", error_text(errno));
  const sockaddr_un address = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    // Refused means the socket file is there but nobody listens on it, as after a crash or between
    // bind and listen. ENOENT means it vanished since the check above.
    if (errno == ECONNREFUSED || errno == ENOENT) return Reach::NotListening;
    return fail("could not reach {}: {}", path.string(), error_text(errno));
  }
  // Asked before anything is sent, so the arguments reach only a listener of the same user.
  TRY(user, peer_user(fd.get()));
  if (user != ::geteuid())
    return fail("the instance listening on {} belongs to another user", path.string());
  if (auto sent = send_all(fd.get(), message, deadline); !sent)
    return fail("could not hand the start over: {}", sent.error().message);
  ::shutdown(fd.get(), SHUT_WR);
  // The shutdown above ends receive_all on the other side. Without it the instance would wait for
  // more of the start while this side waits for the answer, until a deadline passed.
  auto answer = receive_all(fd.get(), deadline);
  if (!answer) return fail("the running instance did not answer: {}", answer.error().message);
  if (*answer != kTaken) return fail("the running instance did not take the start");
  return Reach::Taken;
}

// The caller must already hold the lock, since this removes whatever socket is at the path. The
// lock is passed by value: on a failure it is released on return, so another start can try, and on
// success it moves into the claim.
Result<ClaimOutcome> become_instance(Fd lock, const std::filesystem::path &path) {
  // Whoever listened here before has ended: the lock was free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("could not remove the old {}: {}", path.string(), error_text(errno));
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return fail("socket: {}", error_text(errno));
  const sockaddr_un address = socket_address(path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
    return fail("could not listen on {}: {}", path.string(), error_text(errno));
  struct stat st {};
  // Done before listen, so the mode is already narrowed when the first connection becomes
  // possible. The lstat records the inode while the lock still keeps other starts from replacing
  // the file.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
    return fail("{}: {}", path.string(), error_text(errno));
  // Up to about 16 starts can queue here until serve begins to take them.
  if (::listen(listener.get(), 16) != 0)
    return fail("could not listen on {}: {}", path.string(), error_text(errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return fail("eventfd: {}", error_text(errno));
  return ClaimOutcome(std::make_unique<SocketClaim>(std::move(lock), std::move(listener),
                                                    std::move(wake), path, st.st_ino));
}

// The two calls differ in what they try first. claim goes for the lock and may become the
// instance; hand_over goes for the socket and never keeps the lock.
class SocketInstance final : public SingleInstance {
public:
  explicit SocketInstance(SocketInstanceOptions options) : options_(std::move(options)) {}

  // Each round tries the lock and then the socket, so a start that meets an instance just ending
  // either reaches it or takes its place once the lock is free.
  Result<ClaimOutcome> claim(const LaterStart &start) override {
    TRY(lock, open_lock());
    const std::string message = encode(start);
    const auto deadline = Clock::now() + options_.wait;
    for (;;) {
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
        return become_instance(std::move(lock), socket_path());
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK)
        return fail("could not lock {}: {}", lock_path().string(), error_text(errno));
      TRY(reached, send_start(socket_path(), message, deadline));
      if (reached == Reach::Taken) return ClaimOutcome(HandedOver{});
      // Tested after an attempt, so even a wait of zero gets one full try. With the default of 10
      // s and pauses of 50 ms there are at most about 200 rounds.
      if (Clock::now() >= deadline) return fail("the running instance did not answer");
      // The smaller of the two keeps a short wait short: with a wait of 20 ms the pause is 20 ms,
      // not 50.
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(50ms, options_.wait));
    }
  }

  // True means a running instance took the start, false that none is running; an instance that
  // exists but does not answer in time is an error.
  Result<bool> hand_over(const LaterStart &start) override {
    TRY(lock, open_lock());
    const std::string message = encode(start);
    const auto deadline = Clock::now() + options_.wait;
    for (;;) {
      TRY(reached, send_start(socket_path(), message, deadline));
      if (reached == Reach::Taken) return true;
      // Nobody listens: either no instance runs (the lock is free, and is let go at once, so a
      // first start coming now only waits a moment) or it is still starting up.
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return false;
      // A held lock and an interrupted call both lead to another round; other errors end the
      // attempt.
      if (errno != EWOULDBLOCK && errno != EINTR)
        return fail("could not lock {}: {}", lock_path().string(), error_text(errno));
      if (Clock::now() >= deadline) return fail("the running instance did not answer");
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(50ms, options_.wait));
    }
  }

private:
  std::filesystem::path lock_path() const { return options_.folder / (options_.name + ".lock"); }
  std::filesystem::path socket_path() const {
    return options_.folder / (options_.name + ".socket");
  }

  // Both public calls begin here, so the path length is settled before a socket address is built.
  // The comparison leaves room for the NUL: with the 108 bytes Linux provides, a path may have
  // 107.
  Result<Fd> open_lock() const {
    if (socket_path().native().size() >= sizeof(sockaddr_un::sun_path))
      return fail("{} is too long for a socket", socket_path().string());
    // An flock lasts as long as any copy of the open descriptor. O_CLOEXEC keeps programs started
    // later from inheriting one and holding the lock after this process ends. O_NOFOLLOW makes a
    // link at this name an error.
    Fd lock(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid())
      return fail("could not open {}: {}", lock_path().string(), error_text(errno));
    struct stat st {};
    if (::fstat(lock.get(), &st) != 0)
      return fail("{}: {}", lock_path().string(), error_text(errno));
    if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", lock_path().string());
    return lock;
  }

  SocketInstanceOptions options_;
};

} // namespace

Result<std::filesystem::path> instance_folder() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  // Unset, empty and relative values all lead to the folder under /tmp.
  if (runtime != nullptr && runtime[0] == '/') {
    const std::filesystem::path folder(runtime);
    // A link is followed here, unlike below: the environment names this folder, and what counts is
    // the owner and mode of the folder it leads to.
    TRY_VOID(check_private_folder(folder, true));
    return folder;
  }
  const std::filesystem::path folder = "/tmp/tessaly-" + std::to_string(::geteuid());
  // An existing folder is no error at this point, since later starts find the one made by the
  // first; the check below decides whether it may be used. User id 1000 gives "/tmp/tessaly-1000".
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("could not make {}: {}", folder.string(), error_text(errno));
  // Not followed: anyone may have made a link of that name in /tmp.
  TRY_VOID(check_private_folder(folder, false));
  return folder;
}

std::unique_ptr<SingleInstance> make_socket_instance(SocketInstanceOptions options) {
  return std::make_unique<SocketInstance>(std::move(options));
}

} // namespace tessaly::platform::linux_backend
