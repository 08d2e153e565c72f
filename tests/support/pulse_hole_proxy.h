// A byte proxy between a PulseAudio client and a private daemon (PulseDaemon without shared
// memory, so every stream's audio travels inside the socket's messages) that can make a record
// stream lose audio on its way to the client, as a sound server that lost some does: the
// pieces are left out and the next one the client gets seeks over their length, so the client's
// stream has a hole (no data, only a length) where they were.
//
// The daemon's side of the native protocol is read as frames: a descriptor of five 32-bit
// words in network order (payload length, channel, seek offset high and low words, flags), then
// the payload. Commands travel on channel 0xffffffff; any other channel is a stream's audio.
#pragma once

#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly::testing {

class PulseHoleProxy {
public:
  // `server`: the daemon's "unix:/.../native". Throws when the proxy cannot listen.
  explicit PulseHoleProxy(const std::string &server);
  ~PulseHoleProxy();
  PulseHoleProxy(const PulseHoleProxy &) = delete;
  PulseHoleProxy &operator=(const PulseHoleProxy &) = delete;

  const std::string &server() const { return server_; } // the proxy's "unix:/.../native"

  // The next `bytes` of audio the daemon sends a record stream never reach the client, which
  // gets a hole of that length instead. A whole number of the stream's frames.
  void lose(std::uint32_t bytes);
  // Waits until the audio after the hole is on its way to the client; false when that did not
  // happen within `timeout`. Throws when the daemon sent audio through shared memory, which
  // the proxy cannot reach.
  bool wait_hole(std::chrono::milliseconds timeout);

private:
  struct Pump;
  TempDir dir_;
  std::string server_;
  std::unique_ptr<Pump> pump_;
};

} // namespace tessaly::testing
