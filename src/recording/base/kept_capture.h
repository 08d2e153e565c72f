// A capture kept open for a recording: both recording captures (the microphone and the
// system-audio loopback) open their device through it on a thread of their own, which then
// waits for a reason to look again: a stop, a stream that ended, or a change among the
// devices. A stream that ends, or a device that cannot be opened after the first opening, is an
// outage: reported once, then retried after a pause until it ends or the capture is stopped.
// A device change that resolves to another device than the open one reopens at once.
//
// The first opening decides whether the capture exists at all: when it fails, the thread ends
// with its text.
#pragma once

#include "src/common/result.h"
#include "src/platform/audio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessaly::recording {

// The stop flag of one kept capture, with what wakes its thread.
class CaptureControl {
public:
  struct Wake {
    bool stop = false;
    bool devices_changed = false;
    std::optional<std::string> error;
  };

  void stop();
  bool stopped() const { return stopped_.load(); }
  // From a stream's error callback.
  void stream_failed(std::string error);
  void devices_changed();

  // Waits for the next reason to look at the capture; each reason is reported once.
  Wake wait();
  // True when stopped within the pause.
  bool wait_stop_for(std::chrono::milliseconds pause);
  void forget_errors();

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopped_{false};
  bool changed_ = false;
  std::optional<std::string> error_;
};

struct KeptCaptureHooks {
  // The device to capture from now, or why there is none.
  std::function<Result<platform::AudioDevice>()> resolve;
  // Opens and starts a stream on the device; its error callback must reach
  // `control.stream_failed`.
  std::function<Result<std::unique_ptr<platform::CaptureStream>>(const platform::AudioDevice &,
                                                                 CaptureControl &control)>
      open;
  // The first opening's outcome, told once: empty on success, else its error.
  std::function<void(const std::string &error)> started;
  // After the first opening: an outage began (told once per outage), and ended on a device.
  std::function<void(const std::string &error)> lost;
  std::function<void(const platform::AudioDevice &device)> resumed;
  // A device change resolved to another device; it is opened at once.
  std::function<void(const platform::AudioDevice &device)> moving;
  std::chrono::milliseconds retry_pause{1'000};
};

// The body of a kept capture's thread: returns once the control is stopped, or at once when
// the first opening fails. `audio` and `control` outlive it.
void keep_capture(platform::AudioSystem &audio, CaptureControl &control,
                  const KeptCaptureHooks &hooks);

// A kept capture on a thread of its own. Dropping it stops the capture and joins the thread.
class KeptCapture {
public:
  KeptCapture() = default;
  // Starts the thread and waits for the first opening; its error when that fails.
  static Result<KeptCapture> start(platform::AudioSystem &audio, KeptCaptureHooks hooks);
  KeptCapture(KeptCapture &&other) noexcept = default;
  KeptCapture &operator=(KeptCapture &&other) noexcept;
  ~KeptCapture();

private:
  void stop();

  std::shared_ptr<CaptureControl> control_;
  std::thread thread_;
};

} // namespace tessaly::recording
