#include "src/app/capture_callbacks.h"

#include "src/system_audio/system_audio.h"

#include <fmt/format.h>

#include <vector>

namespace tessaly::app {

namespace {
constexpr std::uint8_t kSystemStream = 1;
} // namespace

void on_loopback_audio(SystemStreamIntake &stream, std::span<const std::uint8_t> bytes) {
  const std::vector<std::int16_t> samples = system_audio::decode_loopback_block(bytes);
  if (!stream.push_stream_audio) return;
  const auto [accepted, gap] = stream.push_stream_audio(samples);
  if (!accepted) return;
  std::lock_guard lock(stream.file_lock);
  if (!stream.mix_into_recording) return; // the file is closed
  if (gap > 0) stream.mix_into_recording(kSystemStream, std::vector<std::int16_t>(gap, 0));
  stream.mix_into_recording(kSystemStream, samples);
}

StaleMic on_audio_devices_changed(platform::AudioSystem &audio,
                                  const mic_choice::DictationMic &mic) {
  StaleMic stale{.name = mic.name, .reason = std::nullopt};
  if (mic.failed && mic.failed->load()) {
    stale.reason = "stream error";
    return stale;
  }
  const std::vector<mic_choice::Device> now = mic_choice::enumerate_mics(audio);
  std::string_view word;
  if (now != mic.devices) {
    word = "inputs changed";
  } else {
    auto choice = mic_choice::choose_mic(mic_choice::current_mic_pick(), now,
                                         mic_choice::dictation_allows_headset());
    if (choice && choice->device.name == mic.name) return stale;
    word = "pick changed";
  }
  stale.reason = fmt::format("{}: {} -> {}", word, mic_choice::debug_text(mic.devices),
                             mic_choice::debug_text(now));
  return stale;
}

} // namespace tessaly::app
