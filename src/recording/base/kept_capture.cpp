// Opening, watching and reopening one recording capture.
#include "src/recording/base/kept_capture.h"

#include "src/common/panic.h"

#include <future>

namespace tessaly::recording {

void CaptureControl::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  wake_.notify_all();
}

void CaptureControl::stream_failed(std::string error) {
  {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  wake_.notify_all();
}

void CaptureControl::devices_changed() {
  {
    std::lock_guard lock(mutex_);
    changed_ = true;
  }
  wake_.notify_all();
}

CaptureControl::Wake CaptureControl::wait() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stopped_.load() || changed_ || error_; });
  Wake wake{.stop = stopped_.load(), .devices_changed = changed_, .error = std::move(error_)};
  changed_ = false;
  error_.reset();
  return wake;
}

bool CaptureControl::wait_stop_for(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, pause, [&] { return stopped_.load(); });
}

void CaptureControl::forget_errors() {
  std::lock_guard lock(mutex_);
  error_.reset();
}

void keep_capture(platform::AudioSystem &audio, CaptureControl &control,
                  const KeptCaptureHooks &hooks) {
  // The watch wakes this thread when the device to capture from may have changed.
  auto watch = audio.watch_devices([&control] { control.devices_changed(); });
  bool ever_opened = false;
  bool outage = false;
  // After the first opening every failure is an outage: told once, retried after a pause
  // until it ends or the capture is stopped. True when stopped meanwhile.
  auto ride_out = [&](const std::string &error) {
    if (!outage) {
      outage = true;
      if (hooks.lost) hooks.lost(error);
    }
    return control.wait_stop_for(hooks.retry_pause);
  };

  while (!control.stopped()) {
    platform::AudioDevice device;
    auto stream = [&]() -> Result<std::unique_ptr<platform::CaptureStream>> {
      TRY(resolved, hooks.resolve());
      device = std::move(resolved);
      return hooks.open(device, control);
    }();
    if (!stream) {
      if (!ever_opened) {
        if (hooks.started) hooks.started(stream.error().message);
        return;
      }
      if (ride_out(stream.error().message)) break;
      continue;
    }
    if (!ever_opened) {
      ever_opened = true;
      if (hooks.started) hooks.started("");
    }
    if (outage) {
      outage = false;
      if (hooks.resumed) hooks.resumed(device);
    }

    std::optional<std::string> error;
    for (;;) {
      CaptureControl::Wake wake = control.wait();
      if (wake.stop) break;
      if (wake.error) {
        error = std::move(wake.error);
        break;
      }
      // A failed look-up changes nothing: the open stream says itself when it ends.
      auto now = hooks.resolve();
      if (now && now->id != device.id) {
        if (hooks.moving) hooks.moving(*now);
        break;
      }
    }
    stream->reset();
    // A stream that ended because we let it go is no error of the next one.
    if (!error) control.forget_errors();
    if (control.stopped()) break;
    if (error && ride_out(*error)) break;
  }
}

Result<KeptCapture> KeptCapture::start(platform::AudioSystem &audio, KeptCaptureHooks hooks) {
  auto started = std::make_shared<std::promise<std::string>>();
  std::future<std::string> report = started->get_future();
  hooks.started = [started, tell = std::move(hooks.started)](const std::string &error) {
    if (tell) tell(error);
    started->set_value(error);
  };
  KeptCapture capture;
  capture.control_ = std::make_shared<CaptureControl>();
  capture.thread_ = std::thread([&audio, control = capture.control_, hooks = std::move(hooks)] {
    try {
      keep_capture(audio, *control, hooks);
    } catch (...) {
      // The start waits on `started`; dropping it unanswered tells it the thread is gone.
      report_panic("recording capture");
    }
  });
  std::string error;
  try {
    error = report.get();
  } catch (const std::future_error &) {
    error = "channel closed";
  }
  if (!error.empty()) return fail(std::move(error)); // `capture` joins the ended thread
  return capture;
}

KeptCapture &KeptCapture::operator=(KeptCapture &&other) noexcept {
  if (this != &other) {
    stop();
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

KeptCapture::~KeptCapture() {
  stop();
}

void KeptCapture::stop() {
  if (control_) control_->stop();
  if (thread_.joinable()) thread_.join();
}

} // namespace tessaly::recording
