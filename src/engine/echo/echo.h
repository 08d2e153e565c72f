// Echo cancellation of the call's audio in the microphone signal. During a call the
// loudspeakers play the other side and the microphone hears it again; the system audio (the
// loopback of what plays) is the reference, the render side, and the microphone the capture
// side. EchoCanceller is the glue around the audio-processing module: 240-sample frames
// (10 ms at 24 kHz), a reference queue kept to its last 2 s, the reference handed to the module
// by arrival time so that it lines up with the microphone frame heard at the same moment, and
// output chunks of exactly the input's length.
//
// Invariant between calls: output queue + capture pending = 240 samples, so the output stream
// is the processed input delayed by exactly one frame. Until the first non-zero reference
// sample the microphone passes through untouched (only delayed); a frame the module fails on
// passes through unchanged.
//
// The canceller is not synchronised: a recording keeps it behind one mutex shared by its two
// stream feeds (SharedEchoCanceller), each call made whole under that lock.
#pragma once

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tessaly::engine {

inline constexpr int kEchoSampleRate = 24'000;
inline constexpr std::size_t kEchoFrame = 240;           // 10 ms
inline constexpr std::size_t kRenderQueueLimit = 48'000; // 2 s

using EchoFrame = std::span<const std::int16_t, kEchoFrame>;

// The audio-processing module as the canceller drives it: one 10 ms frame at a time, mono
// 16-bit at 24 kHz on both sides.
class EchoProcessor {
public:
  virtual ~EchoProcessor() = default;
  // The reference; the module's own output for it is not used.
  virtual void render_frame(EchoFrame frame) = 0;
  // Cleans one microphone frame into `out`, or gives the module's error.
  virtual tl::expected<void, std::string>
  capture_frame(EchoFrame frame, std::span<std::int16_t, kEchoFrame> out) = 0;
};

// Debian's WebRTC audio-processing module: echo cancellation with its high-pass filter and
// nothing else that changes the microphone signal (no noise suppression, no gain control).
std::unique_ptr<EchoProcessor> make_echo_processor();

using EchoNow = std::function<std::chrono::steady_clock::time_point()>;

class EchoCanceller {
public:
  // `now` is the monotonic clock the calls are stamped with.
  explicit EchoCanceller(EchoNow now = std::chrono::steady_clock::now,
                         std::unique_ptr<EchoProcessor> processor = make_echo_processor());
  EchoCanceller(const EchoCanceller &) = delete;
  EchoCanceller &operator=(const EchoCanceller &) = delete;

  // Queues system-audio samples as reference; the seconds since creation of this push.
  double push_render(std::span<const std::int16_t> samples);
  // As many samples as given: the processed microphone stream, one frame behind.
  std::vector<std::int16_t> process_capture(std::span<const std::int16_t> samples);

  bool render_active() const { return render_active_; }
  std::size_t render_queued() const { return render_queue_.size(); }
  // Microphone frames the module failed on, passed through unprocessed; the first failure of a
  // canceller is logged, the others only counted.
  std::uint64_t failed_frames() const { return failed_frames_; }

private:
  double seconds_since_start() const;
  void feed_reference_until(double frame_time);
  void process_frame(EchoFrame frame, double frame_time);

  EchoNow now_;
  std::unique_ptr<EchoProcessor> processor_;
  std::deque<std::int16_t> render_queue_;
  std::vector<std::int16_t> capture_pending_;
  std::deque<std::int16_t> output_queue_;
  std::chrono::steady_clock::time_point started_at_;
  double last_render_s_ = 0.0;
  bool render_active_ = false;
  std::uint64_t failed_frames_ = 0;
};

double echo_push_render(EchoCanceller &canceller, std::span<const std::int16_t> samples);
std::vector<std::int16_t> echo_process_capture(EchoCanceller &canceller,
                                               std::span<const std::int16_t> samples);

// The canceller of one recording, shared by its microphone and system-audio feeds.
struct SharedEchoCanceller {
  explicit SharedEchoCanceller(EchoNow now = std::chrono::steady_clock::now)
      : canceller(std::move(now)) {}
  std::mutex lock;
  EchoCanceller canceller;
};

std::shared_ptr<SharedEchoCanceller>
new_echo_canceller(EchoNow now = std::chrono::steady_clock::now);

} // namespace tessaly::engine
