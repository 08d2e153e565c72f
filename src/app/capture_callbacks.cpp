/*
 * Tells whether the open dictation microphone has gone stale, and why. A failed stream settles it
 * before the devices are listed; a changed list settles it before a new choice is made; only with
 * an equal list is the preferred microphone chosen again and compared by name.
 */
#include "src/app/capture_callbacks.h"

#include <fmt/format.h>

#include <vector>

namespace tessaly::app {

StaleMic on_audio_devices_changed(platform::AudioSystem &audio,
                                  const devices::mic_choice::MicPreferences &preferences,
                                  const devices::mic_choice::DictationMic &mic) {
  StaleMic stale{.name = mic.name, .reason = std::nullopt};
  if (mic.failed && mic.failed->load()) {
    stale.reason = "stream error";
    return stale;
  }
  const std::vector<devices::mic_choice::Device> now = devices::mic_choice::enumerate_mics(audio);
  std::string_view word;
  if (now != mic.devices) {
    word = "inputs changed";
  } else {
    auto choice = devices::mic_choice::choose_mic(preferences.current_pick(), now,
                                                  preferences.dictation_allows_headset());
    // Having no choice at all also counts as a changed pick.
    if (choice && choice->device.name == mic.name) return stale;
    word = "pick changed";
  }
  stale.reason = fmt::format("{}: {} -> {}", word, devices::mic_choice::debug_text(mic.devices),
                             devices::mic_choice::debug_text(now));
  return stale;
}

} // namespace tessaly::app
