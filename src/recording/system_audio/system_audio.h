// The system-audio loopback: what the computer plays, which during a call is the other side's
// voices, recorded as the stream "system". Here that is the monitor of the default output,
// converted to mono 16-bit samples at 24 kHz and handed, one block per delivery, to a sink the
// recording supplies.
//
// Three kinds of thread take part: the control thread (one, fed with start and stop messages
// by the recording controller), and per capture a loopback thread that opens the device,
// follows the default output and reopens after errors, and a forwarding thread that alone
// calls the sink. Blocks travel from the sound system's callback through the one sender kept
// in the sender slot, so emptying that slot stops delivery at once.
//
// When a capture cannot start, the recording goes on with the microphone alone and the user
// is told through "notes-notice". Diagnostic lines beginning "[system-audio]" go to standard
// error, outside the log.
#pragma once

#include "src/common/channel.h"
#include "src/common/json_fwd.h"
#include "src/common/unique_function.h"
#include "src/platform/audio.h"
#include "src/recording/base/kept_capture.h"
#include "src/recording/notice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tessaly::recording::system_audio {

// Mono 16-bit samples at 24 kHz, little-endian, two bytes each.
using LoopbackBlock = std::vector<std::uint8_t>;
// Owned by the forwarding thread; takes each block in order.
using LoopbackSink = UniqueFunction<void(LoopbackBlock)>;

namespace msg {
struct StartCapture {
  LoopbackSink sink;
};
struct StopCapture {};
} // namespace msg
using SystemAudioMsg = std::variant<msg::StartCapture, msg::StopCapture>;

// Emits an event to every window.
using EmitEvent = std::function<void(std::string_view event, const Json &payload)>;

inline constexpr std::string_view kNoticeEvent = recording::kNoticeEvent;
inline constexpr std::string_view kNoSystemAudioNotice = recording::kNoSystemAudio.text;

struct SystemAudioOptions {
  std::chrono::milliseconds start_timeout{10'000};
  std::chrono::milliseconds retry_pause{1'000};
  // The "system-audio-heard" marker, written once the first time anything is heard.
  std::optional<std::filesystem::path> heard_marker;
  // Where the "[system-audio]" lines go; standard error when empty.
  std::function<void(std::string_view line)> diagnostics;
};

using recording::CaptureControl;

// The system-audio service (an application state): the control thread, the sender and
// stop-flag slots and the heard flag. Destroying it stops any capture and joins its threads.
class SystemAudio {
public:
  SystemAudio(std::shared_ptr<platform::AudioSystem> audio, EmitEvent emit,
              SystemAudioOptions options = {});
  ~SystemAudio();
  SystemAudio(const SystemAudio &) = delete;
  SystemAudio &operator=(const SystemAudio &) = delete;

  // For the recording controller.
  Sender<SystemAudioMsg> control() const { return control_tx_; }
  // A capture is delivering (or about to): the sender slot holds a sender.
  bool capture_live();
  bool heard() const { return heard_.load(); }

private:
  struct Capture {
    std::shared_ptr<CaptureControl> control;
    std::thread loopback;
    std::thread forward;
  };

  void run_control(Receiver<SystemAudioMsg> messages);
  void start_loopback_capture(LoopbackSink sink);
  void stop_loopback_capture();
  void clear_loopback_sender();
  void loopback_capture_loop(std::shared_ptr<CaptureControl> control,
                             std::shared_ptr<std::promise<std::string>> started);
  void deliver(const CaptureControl &control, LoopbackBlock block);
  void diagnostic(std::string_view line) const;

  std::shared_ptr<platform::AudioSystem> audio_;
  EmitEvent emit_;
  SystemAudioOptions options_;
  std::atomic<bool> heard_{false};

  std::mutex sender_lock_;
  std::optional<Sender<LoopbackBlock>> sender_slot_;
  std::mutex stop_lock_;
  std::shared_ptr<CaptureControl> stop_slot_;

  std::vector<Capture> captures_; // control thread only
  Sender<SystemAudioMsg> control_tx_;
  std::thread control_thread_;
};

// The readiness probe of the health check: the default output's loopback is opened and
// dropped again before it is reported as working.
struct SystemAudioStatus {
  std::string permission = "System audio";
  bool ok = false;
  bool verified = false;
  std::optional<std::string> error;
};
SystemAudioStatus system_audio_status(platform::AudioSystem &audio);

// A block's bytes back into samples (an odd last byte is dropped).
std::vector<std::int16_t> decode_loopback_block(std::span<const std::uint8_t> bytes);

} // namespace tessaly::recording::system_audio
