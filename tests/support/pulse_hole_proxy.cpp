// One thread polls the listening socket, a wake pipe and both sides of every connection. What
// the client sends is passed on as it comes; what the daemon sends is cut into whole frames
// first, so a frame of audio can be shortened or left out before it goes on.
#include "tests/support/pulse_hole_proxy.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaly::testing {
namespace {

// Relays PulseAudio clients to a daemon and cuts a requested number of audio bytes out of one
// stream on the way. Each accepted client is paired with a daemon connection of its own, served by
// the pump's thread. A test steers that thread through fields kept under `lock`: lose() sets the
// amount, pass_frame() drops it from the daemon's frames, and wait_hole() sleeps on `changed`
// until the hole is made or a problem is noted. lose() has to come before wait_hole(), since it
// clears the result of the previous hole.
constexpr std::size_t kDescriptorBytes = 20;
constexpr std::uint32_t kCommandChannel = 0xffffffff;
constexpr std::uint32_t kSharedMemoryFlags = 0xff000000; // the payload is a shared-memory handle
constexpr std::size_t kLongestFrame = 16 << 20;          // longer: not the native protocol

std::uint32_t read_word(const unsigned char *at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

void write_word(unsigned char *at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

// The path and its ending NUL must both fit in sun_path, 108 bytes on Linux, so 107 characters is
// the longest path taken. A longer one throws rather than being cut to a different name.
sockaddr_un address_of(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    throw std::runtime_error("pulse proxy: socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// send() may take only part of the data, so the loop goes on from where it stopped. An empty block
// returns true without a call, which from_daemon() needs when everything it read was held back or
// left out. MSG_NOSIGNAL makes a closed peer a false return; otherwise SIGPIPE could end the test
// process.
bool write_all(int fd, const unsigned char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

struct Connection {
  int client = -1;
  int daemon = -1;
  std::vector<unsigned char> from_daemon; // an unfinished frame
};

} // namespace

// `connections` is used without the lock: the thread alone touches it until the destructor has
// joined that thread. The fields from `wanted` to `problem` are shared with the test, under
// `lock`.
struct PulseHoleProxy::Pump {
  sockaddr_un daemon_address{};
  int listener = -1;
  int wake[2] = {-1, -1};
  std::vector<Connection> connections;

  std::mutex lock;
  std::condition_variable changed;
  std::uint32_t wanted = 0; // bytes to lose; 0: none
  std::uint32_t lost = 0;
  std::optional<std::uint32_t> channel; // the stream losing them
  bool made = false;
  std::string problem;

  std::thread thread;

  void run();
  bool accept_one();
  bool from_client(Connection &connection);
  bool from_daemon(Connection &connection);
  // A whole frame from the daemon: what goes on to the client, if anything.
  void pass_frame(std::vector<unsigned char> &out, const unsigned char *frame);
};

void PulseHoleProxy::Pump::run() {
  for (;;) {
    std::vector<pollfd> watched{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
    // Connection i is watched at 2 + 2i (client) and 3 + 2i (daemon), behind the wake pipe and the
    // listener; connection 1 has entries 4 and 5.
    for (const auto &connection : connections) {
      watched.push_back({connection.client, POLLIN, 0});
      watched.push_back({connection.daemon, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) return;
    const std::size_t polled = connections.size(); // one just accepted waits for the next poll
    if (watched[1].revents != 0 && !accept_one()) return;
    std::vector<std::size_t> ended;
    for (std::size_t i = 0; i < polled; ++i) {
      // Any event counts, not only POLLIN: after a hang-up or an error, recv() returns 0 or less
      // and the connection ends.
      const bool client_ok = watched[2 + 2 * i].revents == 0 || from_client(connections[i]);
      const bool daemon_ok = watched[3 + 2 * i].revents == 0 || from_daemon(connections[i]);
      if (!client_ok || !daemon_ok) ended.push_back(i);
    }
    // Erased from the back so the remaining indexes stay right: with 0 and 2 ended, erasing 0
    // first would move connection 2 to index 1.
    for (auto i = ended.rbegin(); i != ended.rend(); ++i) {
      ::close(connections[*i].client);
      ::close(connections[*i].daemon);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(*i));
    }
  }
}

// False stops the whole pump, so it is kept for a listener that no longer works. A client that
// went away early or a daemon that cannot be reached gives true, and the other connections carry
// on.
bool PulseHoleProxy::Pump::accept_one() {
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return errno == EINTR || errno == EAGAIN || errno == ECONNABORTED;
  const int daemon = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (daemon < 0 || ::connect(daemon, reinterpret_cast<const sockaddr *>(&daemon_address),
                              sizeof(daemon_address)) != 0) {
    if (daemon >= 0) ::close(daemon);
    ::close(client); // the client sees the server gone, as without the proxy
    return true;
  }
  connections.push_back({.client = client, .daemon = daemon, .from_daemon = {}});
  return true;
}

bool PulseHoleProxy::Pump::from_client(Connection &connection) {
  unsigned char buffer[65536];
  const ssize_t got = ::recv(connection.client, buffer, sizeof(buffer), 0);
  return got > 0 && write_all(connection.daemon, buffer, static_cast<std::size_t>(got));
}

// Collects bytes in the connection's buffer and takes out as many whole frames as are there. With
// a 400-byte payload a frame needs 420 bytes; if 300 have come, they stay in the buffer for the
// next read.
bool PulseHoleProxy::Pump::from_daemon(Connection &connection) {
  unsigned char buffer[65536];
  const ssize_t got = ::recv(connection.daemon, buffer, sizeof(buffer), 0);
  if (got <= 0) return false;
  auto &pending = connection.from_daemon;
  pending.insert(pending.end(), buffer, buffer + got);
  std::vector<unsigned char> out;
  std::size_t at = 0;
  while (pending.size() - at >= kDescriptorBytes) {
    const std::size_t length = read_word(pending.data() + at);
    // Checked before waiting for the payload, so a senseless length ends the connection instead of
    // letting the buffer grow towards it.
    if (length > kLongestFrame) return false;
    if (pending.size() - at < kDescriptorBytes + length) break;
    pass_frame(out, pending.data() + at);
    at += kDescriptorBytes + length;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  return write_all(connection.client, out.data(), out.size());
}

// With 1000 bytes to lose and frames of 400, the first two are left out (`lost` is 800). The third
// has `left` 200: its first 200 bytes go, its length becomes 200 and its offset grows by the full
// 1000. If the loss ends exactly on a frame's end, the next frame with a payload goes on uncut,
// with only its offset changed.
void PulseHoleProxy::Pump::pass_frame(std::vector<unsigned char> &out, const unsigned char *frame) {
  const std::uint32_t length = read_word(frame);
  const std::uint32_t on = read_word(frame + 4);
  const std::uint32_t flags = read_word(frame + 16);
  const auto whole = [&] { out.insert(out.end(), frame, frame + kDescriptorBytes + length); };
  std::lock_guard guard(lock);
  // Commands, audio with no loss pending, audio after the hole and audio of other streams go on
  // unchanged.
  if (on == kCommandChannel || wanted == 0 || made || (channel && *channel != on)) return whole();
  // The payload here is a handle, not samples, so cutting it would lose no audio and spoil the
  // handle. The frame goes on whole and wait_hole() reports the problem.
  if ((flags & kSharedMemoryFlags) != 0) {
    problem = "pulse proxy: the daemon sends audio through shared memory";
    changed.notify_all();
    return whole();
  }
  // The first stream to send audio after lose() is the one that loses it, and stays so until the
  // next lose().
  channel = on;
  const std::uint32_t left = wanted - lost;
  if (length <= left) {
    lost += length; // left out whole
    return;
  }
  // The frame's first `left` bytes go too, and its seek offset skips everything that went.
  const std::uint64_t offset =
      ((std::uint64_t{read_word(frame + 8)} << 32) | read_word(frame + 12)) + wanted;
  unsigned char descriptor[kDescriptorBytes];
  std::memcpy(descriptor, frame, kDescriptorBytes);
  // The offset is summed in 64 bits and split again, so a carry out of the low word reaches the
  // high one.
  write_word(descriptor, length - left);
  write_word(descriptor + 8, static_cast<std::uint32_t>(offset >> 32));
  write_word(descriptor + 12, static_cast<std::uint32_t>(offset));
  out.insert(out.end(), descriptor, descriptor + kDescriptorBytes);
  out.insert(out.end(), frame + kDescriptorBytes + left, frame + kDescriptorBytes + length);
  made = true;
  changed.notify_all();
}

PulseHoleProxy::PulseHoleProxy(const std::string &server) : pump_(std::make_unique<Pump>()) {
  constexpr std::string_view kUnix = "unix:";
  if (!server.starts_with(kUnix)) throw std::runtime_error("pulse proxy: not a socket: " + server);
  pump_->daemon_address = address_of(server.substr(kUnix.size()));
  const std::string path = (dir_.path() / "native").string();
  server_ = "unix:" + path;

  pump_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (pump_->listener < 0 ||
      ::bind(pump_->listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
      ::listen(pump_->listener, 8) != 0 || ::pipe2(pump_->wake, O_CLOEXEC) != 0) {
    // Read before close(), which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (pump_->listener >= 0) ::close(pump_->listener);
    throw std::runtime_error("pulse proxy: cannot listen on " + path + ": " + why);
  }
  // Started last, once the socket listens and the pipe exists. The raw pointer stays valid because
  // the destructor joins the thread before `pump_` is freed.
  pump_->thread = std::thread([pump = pump_.get()] { pump->run(); });
}

PulseHoleProxy::~PulseHoleProxy() {
  // The byte makes the wake pipe readable, which ends a poll that has no timeout.
  const unsigned char stop = 1;
  (void)::write(pump_->wake[1], &stop, 1);
  pump_->thread.join();
  for (const auto &connection : pump_->connections) {
    ::close(connection.client);
    ::close(connection.daemon);
  }
  ::close(pump_->listener);
  ::close(pump_->wake[0]);
  ::close(pump_->wake[1]);
}

// Starts a new count and lets any stream be picked again; 0 turns the loss off.
void PulseHoleProxy::lose(std::uint32_t bytes) {
  std::lock_guard guard(pump_->lock);
  pump_->wanted = bytes;
  pump_->lost = 0;
  pump_->channel.reset();
  pump_->made = false;
}

bool PulseHoleProxy::wait_hole(std::chrono::milliseconds timeout) {
  std::unique_lock guard(pump_->lock);
  // The condition is tested before sleeping, so a hole made before this call is not missed.
  pump_->changed.wait_for(guard, timeout, [&] { return pump_->made || !pump_->problem.empty(); });
  if (!pump_->problem.empty()) throw std::runtime_error(pump_->problem);
  return pump_->made;
}

} // namespace tessaly::testing
