// The sound system on PulseAudio (and on PipeWire's PulseAudio server): one threaded main loop
// and one connection per process, one record stream per capture. An output's loopback is its
// monitor source. The connection is made on first use and made again after the server went
// away, so a daemon that starts later, or restarts, is picked up by the next call.
#pragma once

#include "src/platform/audio.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {

struct PulseOptions {
  // None: the usual lookup (PULSE_SERVER, then the user's runtime folder).
  std::optional<std::string> server;
  std::string client_name = "Tessaly";
  // Audio carried by one capture callback. Short enough for live levels and 50 ms blocks,
  // long enough that the server does not wake us for every few samples.
  std::chrono::milliseconds fragment{20};
  // How long one request to the server may take before it counts as failed.
  std::chrono::milliseconds timeout{5000};
};

std::shared_ptr<AudioSystem> make_pulse_audio(PulseOptions options = {});

// One fragment peeked from a record stream, as a capture hands it on: its whole frames, and for
// a hole (audio the server lost: no data, only a length) as many frames of silence, so the
// audio after it keeps its time. `zeros` is the caller's buffer for the silence.
void deliver_fragment(const void *data, std::size_t bytes, AudioFormat format,
                      const std::function<void(std::span<const float>, AudioFormat)> &on_samples,
                      std::vector<float> &zeros);

} // namespace tessaly::platform::linux_backend
