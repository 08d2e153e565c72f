// The canceller's framing and alignment. A microphone frame's time is its last sample's
// arrival: the call's instant, less the samples still pending behind it. Reference frames are
// handed to the module, oldest first, while they ended no later than that time, so the module
// sees the reference of a moment just before the microphone frame of the same moment; a
// reference that arrives late simply waits for a later microphone frame.
#include "src/engine/echo/echo.h"

#include "src/common/log.h"

#include <algorithm>
#include <array>

namespace tessaly::engine {
namespace {

constexpr Logger logger{"brevant_desktop::echo"};

bool any_sound(std::span<const std::int16_t> samples) {
  return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
}

} // namespace

EchoCanceller::EchoCanceller(EchoNow now, std::unique_ptr<EchoProcessor> processor)
    : now_(std::move(now)), processor_(std::move(processor)), output_queue_(kEchoFrame, 0),
      started_at_(now_()) {
  capture_pending_.reserve(kEchoFrame * 2);
}

double EchoCanceller::seconds_since_start() const {
  const auto elapsed = now_() - started_at_;
  const auto whole = std::chrono::floor<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

double EchoCanceller::push_render(std::span<const std::int16_t> samples) {
  if (any_sound(samples)) render_active_ = true;
  render_queue_.insert(render_queue_.end(), samples.begin(), samples.end());
  if (render_queue_.size() > kRenderQueueLimit)
    render_queue_.erase(render_queue_.begin(),
                        render_queue_.begin() +
                            static_cast<std::ptrdiff_t>(render_queue_.size() - kRenderQueueLimit));
  last_render_s_ = seconds_since_start();
  return last_render_s_;
}

void EchoCanceller::feed_reference_until(double frame_time) {
  std::array<std::int16_t, kEchoFrame> frame{};
  while (render_queue_.size() >= kEchoFrame) {
    const double behind = static_cast<double>(render_queue_.size() - kEchoFrame) / kEchoSampleRate;
    // The instant at which the queue's first frame ended.
    if (frame_time < last_render_s_ - behind) return;
    const auto end = render_queue_.begin() + static_cast<std::ptrdiff_t>(kEchoFrame);
    std::copy(render_queue_.begin(), end, frame.begin());
    render_queue_.erase(render_queue_.begin(), end);
    processor_->render_frame(frame);
  }
}

void EchoCanceller::process_frame(EchoFrame frame, double frame_time) {
  if (!render_active_) {
    output_queue_.insert(output_queue_.end(), frame.begin(), frame.end());
    return;
  }
  feed_reference_until(frame_time);
  std::array<std::int16_t, kEchoFrame> cleaned{};
  // An all-zero frame still goes to the module, which keeps its state moving; what comes back
  // for it is not used.
  const auto processed = processor_->capture_frame(frame, cleaned);
  if (!processed) {
    if (failed_frames_++ == 0)
      logger.warn("engine: echo cancellation failed on a frame: {}", processed.error());
  }
  const bool use_cleaned = processed && any_sound(frame);
  const auto &out = use_cleaned ? std::span<const std::int16_t>(cleaned) : frame;
  output_queue_.insert(output_queue_.end(), out.begin(), out.end());
}

std::vector<std::int16_t> EchoCanceller::process_capture(std::span<const std::int16_t> samples) {
  const double now_s = seconds_since_start();
  capture_pending_.insert(capture_pending_.end(), samples.begin(), samples.end());
  const std::size_t pending = capture_pending_.size();
  const std::size_t frames = pending / kEchoFrame;
  for (std::size_t i = 0; i < frames; ++i) {
    const double frame_time =
        now_s - static_cast<double>(pending - kEchoFrame * (i + 1)) / kEchoSampleRate;
    process_frame(EchoFrame(capture_pending_.data() + kEchoFrame * i, kEchoFrame), frame_time);
  }
  capture_pending_.erase(capture_pending_.begin(),
                         capture_pending_.begin() +
                             static_cast<std::ptrdiff_t>(frames * kEchoFrame));

  const auto end = output_queue_.begin() + static_cast<std::ptrdiff_t>(samples.size());
  std::vector<std::int16_t> out(output_queue_.begin(), end);
  output_queue_.erase(output_queue_.begin(), end);
  return out;
}

double echo_push_render(EchoCanceller &canceller, std::span<const std::int16_t> samples) {
  return canceller.push_render(samples);
}

std::vector<std::int16_t> echo_process_capture(EchoCanceller &canceller,
                                               std::span<const std::int16_t> samples) {
  return canceller.process_capture(samples);
}

std::shared_ptr<SharedEchoCanceller> new_echo_canceller(EchoNow now) {
  return std::make_shared<SharedEchoCanceller>(std::move(now));
}

} // namespace tessaly::engine
