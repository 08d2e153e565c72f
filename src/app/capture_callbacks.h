// Functions the application hands to the capture side to call back while it works: the
// system-audio loopback gives each block to the recording through `on_loopback_audio`, and a
// dictation press asks `on_audio_devices_changed` whether its open microphone has gone stale.
#pragma once

#include "src/mic_choice/mic_choice.h"
#include "src/platform/audio.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tessaly::app {

// What a recording offers its system stream: the intake, and the recording file behind its
// lock. The recording start fills it.
struct SystemStreamIntake {
  // Whether the intake took the block, and how many silent samples go ahead of it in the file.
  std::function<std::pair<bool, std::uint64_t>(std::span<const std::int16_t>)> push_stream_audio;
  std::mutex file_lock;
  // Mixes samples into the file as a stream (0 microphone, 1 system); empty once the file is
  // closed. Called with `file_lock` held.
  std::function<void(std::uint8_t stream, std::span<const std::int16_t>)> mix_into_recording;
};

// One loopback block (16-bit little-endian mono samples at 24 kHz; an odd last byte is
// dropped) into the intake and, when it is taken, into the file after its gap of silence.
void on_loopback_audio(SystemStreamIntake &stream, std::span<const std::uint8_t> bytes);

struct StaleMic {
  std::string name;
  // "stream error", or "inputs changed: [..] -> [..]" / "pick changed: [..] -> [..]" with the
  // device lists at opening and now; none while the microphone is still the right one.
  std::optional<std::string> reason;
};
StaleMic on_audio_devices_changed(platform::AudioSystem &audio,
                                  const mic_choice::DictationMic &mic);

} // namespace tessaly::app
