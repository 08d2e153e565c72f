// Lock order: the stop-flag slot and the sender slot are each taken alone. The sound system's
// callback takes the sender slot for one send; start and stop take it to fill or empty it.
// A capture's threads are joined by the control thread when the capture is stopped (or by the
// destructor), so no thread outlives its owner.
#include "src/recording/system_audio/system_audio.h"

#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/recording/base/resample.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>

namespace tessaly::recording::system_audio {

namespace {
constexpr Logger logger{"brevant_desktop::system_audio"};
} // namespace

namespace {

// The low byte goes first, whatever the machine's own byte order. The cast to unsigned gives
// negative samples a fixed bit pattern: -2 becomes 0xfffe and is stored as fe ff, and 258 is
// stored as 02 01.
LoopbackBlock to_bytes(const std::vector<std::int16_t> &samples) {
  LoopbackBlock bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(value & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return bytes;
}

// Opening the stream is enough to create the file, which stays empty.
void write_heard_marker(const std::filesystem::path &path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
}

// The sink runs on this thread and not in the sound system's callback, so a slow sink does its
// work outside the sender lock.
void forward_loopback_blocks(Receiver<LoopbackBlock> blocks, LoopbackSink sink) {
  while (auto block = blocks.recv())
    sink(std::move(*block));
}

} // namespace

SystemAudio::SystemAudio(std::shared_ptr<platform::AudioSystem> audio, EmitEvent emit,
                         SystemAudioOptions options)
    : audio_(std::move(audio)), emit_(std::move(emit)), options_(std::move(options)) {
  auto [tx, rx] = make_channel<SystemAudioMsg>();
  control_tx_ = std::move(tx);
  // Started in the body, once every member is initialised, because run_control uses them from the
  // other thread.
  control_thread_ =
      std::thread([this, rx = std::move(rx)]() mutable { run_control(std::move(rx)); });
}

// Closing the channel ends run_control's loop, which stops a capture it still holds. The join
// therefore waits for the capture's threads too, before the members they use are destroyed.
SystemAudio::~SystemAudio() {
  control_tx_.close();
  if (control_thread_.joinable()) control_thread_.join();
}

void SystemAudio::diagnostic(std::string_view line) const {
  if (options_.diagnostics) {
    options_.diagnostics(line);
    return;
  }
  // A string_view need not end in a zero byte, so its length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// True from the moment a start fills the slot, before the device has answered, and false again
// once a start has failed.
bool SystemAudio::capture_live() {
  std::lock_guard lock(sender_lock_);
  return sender_slot_.has_value();
}

// Messages are handled one at a time, so starts and stops cannot overlap and captures_ needs no
// lock. A stop sent while a start waits for its device is handled after that wait, which lasts up
// to start_timeout.
void SystemAudio::run_control(Receiver<SystemAudioMsg> messages) {
  while (auto message = messages.recv()) {
    if (auto *start = std::get_if<msg::StartCapture>(&*message))
      start_loopback_capture(std::move(start->sink));
    else
      stop_loopback_capture();
  }
  if (!captures_.empty()) stop_loopback_capture();
}

void SystemAudio::clear_loopback_sender() {
  // Declared before the guard and so destroyed after it: the old sender is let go once
  // sender_lock_ is free.
  std::optional<Sender<LoopbackBlock>> dropped;
  std::lock_guard lock(sender_lock_);
  dropped = std::exchange(sender_slot_, std::nullopt);
}

void SystemAudio::stop_loopback_capture() {
  diagnostic("[system-audio] stopping capture");
  std::shared_ptr<CaptureControl> control;
  {
    std::lock_guard lock(stop_lock_);
    control = std::exchange(stop_slot_, nullptr);
  }
  if (control) control->stop();
  // The flag is set and the sender dropped before the joins below, since the loopback thread and
  // the forwarding loop need those signals to end.
  clear_loopback_sender();
  // Every earlier capture has its stop flag set by now (a failed start sets its own).
  for (Capture &capture : captures_) {
    capture.control->stop();
    if (capture.loopback.joinable()) capture.loopback.join();
    if (capture.forward.joinable()) capture.forward.join();
  }
  captures_.clear();
}

void SystemAudio::start_loopback_capture(LoopbackSink sink) {
  diagnostic("[system-audio] starting PulseAudio loopback capture...");
  // A start replaces a running capture. The old threads are joined first, so a late block from the
  // old device cannot reach the new sender.
  stop_loopback_capture();

  auto [blocks_tx, blocks_rx] = make_channel<LoopbackBlock>();
  Capture capture;
  capture.forward = std::thread([blocks = std::move(blocks_rx), sink = std::move(sink)]() mutable {
    forward_loopback_blocks(std::move(blocks), std::move(sink));
  });
  {
    // Filled before the loopback thread exists, so the first block already finds a sender.
    std::lock_guard lock(sender_lock_);
    sender_slot_ = std::move(blocks_tx);
  }
  capture.control = std::make_shared<CaptureControl>();
  {
    std::lock_guard lock(stop_lock_);
    stop_slot_ = capture.control;
  }
  // Shared because the thread may answer after the wait below has timed out and this method has
  // returned.
  auto started = std::make_shared<std::promise<std::string>>();
  std::future<std::string> report = started->get_future();
  capture.loopback = std::thread([this, control = capture.control, started]() mutable {
    try {
      loopback_capture_loop(std::move(control), std::move(started));
    } catch (const std::exception &e) {
      // The start waits on `started`; dropping it unanswered tells it the thread is gone.
      logger.error("system-audio: the loopback thread failed: {}", e.what());
    }
  });
  auto control = capture.control;
  // Stored before the wait, so the threads of a failed start are still joined by the next stop.
  // Destroying a joinable std::thread would end the process.
  captures_.push_back(std::move(capture));

  std::optional<std::string> failure;
  if (report.wait_for(options_.start_timeout) != std::future_status::ready) {
    failure = "PulseAudio loopback did not start in 10 s";
  } else {
    try {
      if (std::string error = report.get(); !error.empty()) failure = std::move(error);
    } catch (const std::future_error &) {
      failure = "PulseAudio capture thread exited";
    }
  }
  if (!failure) {
    diagnostic("[system-audio] PulseAudio capture started successfully");
    return;
  }
  // The threads are not joined here. If the device opens after the timeout, deliver finds the flag
  // set and drops its blocks.
  control->stop();
  clear_loopback_sender();
  logger.warn("notes: no system audio, recording the mic only: {}", *failure);
  if (emit_) emit_(kNoticeEvent, recording::notice_payload(recording::kNoSystemAudio));
}

void SystemAudio::deliver(const CaptureControl &control, LoopbackBlock block) {
  if (control.stopped()) return; // a late capture delivers nothing
  // The plain load skips the scan once something has been heard. A block of zero bytes is silence
  // and does not count.
  if (!heard_.load() && std::any_of(block.begin(), block.end(), [](auto b) { return b != 0; })) {
    // Two callbacks may both get past the first check, but exchange returns false to just one, so
    // the marker is written at most once per object.
    if (!heard_.exchange(true) && options_.heard_marker) {
      // The file is written on the pool, away from the audio callback, and the path is copied so
      // the task does not depend on this object.
      blocking_pool().spawn([path = *options_.heard_marker] { write_heard_marker(path); });
    }
  }
  std::lock_guard lock(sender_lock_);
  if (sender_slot_) (void)sender_slot_->send(std::move(block));
}

void SystemAudio::loopback_capture_loop(std::shared_ptr<CaptureControl> control,
                                        std::shared_ptr<std::promise<std::string>> started) {
  recording::KeptCaptureHooks hooks{
      .resolve = [this]() -> Result<platform::AudioDevice> {
        TRY(outputs, audio_->outputs());
        auto output = platform::default_device(outputs);
        if (!output) return fail("no default output device");
        return *output;
      },
      .open =
          [this](const platform::AudioDevice &output, CaptureControl &opened) {
            // Fresh for every opening: the resampler starts again with the device.
            auto resampler = std::make_shared<recording::ResampleState>();
            // The callbacks hold a plain pointer to the control, so the stream must not outlive
            // it.
            return audio_->open_loopback(
                output.id,
                {.on_samples =
                     [this, resampler, raw = &opened](std::span<const float> samples,
                                                      platform::AudioFormat format) {
                       deliver(*raw, to_bytes(recording::resample_to_24k(
                                         *resampler, samples, format.channels,
                                         static_cast<double>(format.rate))));
                     },
                 .on_error =
                     [raw = &opened](const std::string &error) { raw->stream_failed(error); }});
          },
      .started =
          [this, started](const std::string &error) {
            if (!error.empty())
              diagnostic(fmt::format("[system-audio] PulseAudio capture error: {}", error));
            // An empty string reports success. A promise takes one value and throws on a second,
            // so this hook may run only once per capture.
            started->set_value(error);
          },
      .lost =
          [](const std::string &error) {
            logger.warn("system-audio: reopening loopback after: {}", error);
          },
      .resumed =
          [](const platform::AudioDevice &output) {
            logger.info("system-audio: loopback capture resumed on {}", output.id);
          },
      .moving =
          [this](const platform::AudioDevice &) {
            diagnostic("[system-audio] output device changed, reopening loopback");
          },
      .retry_pause = options_.retry_pause,
  };
  recording::keep_capture(*audio_, *control, hooks);
}

SystemAudioStatus system_audio_status(platform::AudioSystem &audio) {
  SystemAudioStatus status;
  status.verified = true;
  // The lambda is called on the spot, so a failing TRY leaves the lambda and not the function, and
  // each failure ends up in status.error. verified is true for either outcome.
  auto probe = [&]() -> Status {
    TRY(outputs, audio.outputs());
    auto output = platform::default_device(outputs);
    if (!output) return fail("no default output device");
    TRY_VOID(audio.open_loopback(output->id, {}));
    return {};
  }();
  status.ok = probe.has_value();
  if (!probe) status.error = probe.error().message;
  return status;
}

// The inverse of to_bytes: fe ff gives 0xfffe, which is -2 again. Three bytes give one sample.
std::vector<std::int16_t> decode_loopback_block(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                           static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
  return samples;
}

} // namespace tessaly::recording::system_audio
