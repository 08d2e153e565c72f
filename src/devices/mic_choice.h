// Which microphone the application records from. The same choice serves the meeting
// recording and dictation: the user's pick (a device name, or the system default), the
// headset rules (a Bluetooth headset microphone is avoided unless the user allows it) and a
// short reason for each choice. Devices are chosen by name, as the user sees them; the capture
// finds the device of that name again when it opens it.
//
// The pick and the two flags are an application state (`MicPreferences`): setup fills them
// from the settings, the commands and the tray change them, and the recording and dictation
// read them from their own threads.
#pragma once

#include "src/devices/mic_directory.h"
#include "src/platform/audio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::devices::mic_choice {

std::string_view to_string(MicTransport transport); // "BuiltIn", "Bluetooth", "Other"

struct Device {
  std::string name;
  bool is_default = false;
  bool internal = false; // never set in this build
  MicTransport transport = MicTransport::Other;
  bool operator==(const Device &) const = default;
};

// Device { name: "Desk \"A\"", transport: Other, default: true, internal: false }
std::string debug_text(const Device &device);
// [Device { .. }, Device { .. }]
std::string debug_text(std::span<const Device> devices);

// The inputs now present, in the server's order, without the application's own system-audio
// device; empty when the server cannot list them.
std::vector<Device> enumerate_mics(platform::AudioSystem &audio);
// The same list for the rest of the program, and the sound system's notices of its changes.
MicDirectory mic_directory(std::shared_ptr<platform::AudioSystem> audio);

struct Choice {
  Device device;
  std::string_view reason; // "not a headset", "Use headset mic is on", ...
};

// Pure: "default" (or a name no device has) falls back to the default device.
std::optional<Choice> choose_mic(std::string_view pick, std::span<const Device> devices,
                                 bool allow_headset);
// ---- the pick and flags ----

// The pick and the two flags, and the last choice line logged. The pick and the line each have
// their own lock and are copied out; the flags are atomics.
class MicPreferences {
public:
  std::string current_pick() const; // "default" when nothing is picked
  void remember_pick(std::string name);
  bool headset_allowed() const;
  void set_headset(bool allowed);
  bool dictation_builtin() const;
  void set_dictation_builtin(bool builtin);
  // Dictation takes a headset only when it is allowed and the built-in microphone is not
  // asked for.
  bool dictation_allows_headset() const;

  // `choose_mic`, logging "mic choice: {}, {}" when the line differs from the last one logged.
  std::optional<std::string> choose_and_log(std::string_view pick, std::span<const Device> devices,
                                            bool allow_headset);

private:
  mutable std::mutex pick_lock_;
  std::string pick_; // empty: the system default
  std::atomic<bool> headset_{false};
  std::atomic<bool> builtin_{false};
  std::mutex logged_lock_;
  std::string last_logged_;
};

// The device for a dictation press, chosen without logging.
std::optional<Device> pick_dictation_mic(platform::AudioSystem &audio, std::string_view pick,
                                         bool allow_headset);

// ---- opening an input by name ----

// The first input of that name whose format can be read.
std::optional<platform::AudioDevice> find_input_named(platform::AudioSystem &audio,
                                                      std::string_view name);
std::optional<platform::AudioDevice> default_input(platform::AudioSystem &audio);

// ---- the dictation microphone ----

// One buffer of interleaved float samples with its channel count (at least 1), on the sound
// system's thread.
using DictationAudio = std::function<void(std::span<const float>, std::uint16_t channels)>;

struct DictationMic {
  std::unique_ptr<platform::CaptureStream> stream; // dropping it stops the capture
  std::string name;
  std::vector<Device> devices; // the list it was chosen from
  std::shared_ptr<std::atomic<bool>> failed;
  std::uint32_t rate = 0;
  MicTransport transport = MicTransport::Other;
};

// Opens and starts the dictation microphone, avoiding the device named `exclude` (the one
// whose stream just failed; empty for none). Logs and reports a failure and answers nothing.
std::optional<DictationMic> open_mic_stream(platform::AudioSystem &audio,
                                            const MicPreferences &preferences,
                                            DictationAudio audio_out, std::string_view exclude);

} // namespace tessaly::devices::mic_choice
