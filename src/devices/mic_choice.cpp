// Nothing here holds a lock while it talks to the sound server.
#include "src/devices/mic_choice.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/common/debug_text.h"
#include "src/common/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace tessaly::devices::mic_choice {
namespace {

// Turns the sound server's input list into one microphone to record from, and for dictation opens
// it. The list is filtered into Device values, a pure chooser applies the pick and the headset
// rule, and the chosen name is then looked up again in a fresh list to get the id that opening
// needs. MicPreferences holds the pick and flags between calls, and dictation reads them anew at
// each opening. Failures while listing become empty results; a failed opening is logged and
// reported as a metric.
constexpr Logger logger{"brevant_desktop::mic_choice"};

// The Windows build's own virtual device; it is never a microphone to record from.
constexpr std::string_view kOwnSystemAudioDevice = "Brevant System Audio";

MicTransport transport_of(platform::DeviceTransport transport) {
  switch (transport) {
  case platform::DeviceTransport::BuiltIn: return MicTransport::BuiltIn;
  case platform::DeviceTransport::Bluetooth: return MicTransport::Bluetooth;
  case platform::DeviceTransport::Other: break;
  }
  // Placed after the switch so that a value outside the listed enumerators also ends as Other.
  return MicTransport::Other;
}

} // namespace

std::string_view to_string(MicTransport transport) {
  switch (transport) {
  case MicTransport::BuiltIn: return "BuiltIn";
  case MicTransport::Bluetooth: return "Bluetooth";
  case MicTransport::Other: break;
  }
  return "Other";
}

// The name is escaped because a device may carry quotes in it, which would otherwise end the
// quoted field early.
std::string debug_text(const Device &device) {
  return fmt::format("Device {{ name: \"{}\", transport: {}, default: {}, internal: {} }}",
                     debug_escape(device.name), to_string(device.transport), device.is_default,
                     device.internal);
}

// An empty span gives "[]"; the separator goes before each element but the first, so none trails.
std::string debug_text(std::span<const Device> devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_text(devices[i]);
  }
  return out + "]";
}

std::vector<Device> enumerate_mics(platform::AudioSystem &audio) {
  auto inputs = audio.inputs();
  // A failed listing and a machine without inputs look the same to callers: an empty list.
  if (!inputs) return {};
  std::vector<Device> devices;
  devices.reserve(inputs->size());
  for (const auto &input : *inputs) {
    if (input.name == kOwnSystemAudioDevice) continue;
    devices.push_back(Device{.name = input.name,
                             .is_default = input.is_default,
                             .internal = false,
                             .transport = transport_of(input.transport)});
  }
  return devices;
}

// Both functions hold a share of the audio system, so it lives as long as either of them does.
// Nothing is cached: each call to enumerate asks the server again.
MicDirectory mic_directory(std::shared_ptr<platform::AudioSystem> audio) {
  return {.enumerate =
              [audio] {
                std::vector<MicDevice> devices;
                for (const Device &device : enumerate_mics(*audio))
                  devices.push_back({.name = device.name,
                                     .is_default = device.is_default,
                                     .transport = static_cast<int>(device.transport)});
                return devices;
              },
          .watch =
              [audio](std::function<void()> changed) {
                return audio->watch_devices(std::move(changed));
              }};
}

// The pick is resolved to a candidate first, then the headset rule may replace it, even when the
// user named the headset. With a default Bluetooth headset and a built-in "Laptop", pick "default"
// gives the headset when allow_headset is true and "Laptop" when it is false. The reasons are
// string literals, so the view in Choice stays valid.
std::optional<Choice> choose_mic(std::string_view pick, std::span<const Device> devices,
                                 bool allow_headset) {
  if (devices.empty()) return std::nullopt;
  const Device *candidate = nullptr;
  if (pick != "default") {
    auto named = std::find_if(devices.begin(), devices.end(),
                              [&](const Device &device) { return device.name == pick; });
    // Points into the caller's span; the returned Choice copies the device, so it may outlive the
    // list.
    if (named != devices.end()) candidate = &*named;
  }
  if (candidate == nullptr) {
    auto fallback = std::find_if(devices.begin(), devices.end(),
                                 [](const Device &device) { return device.is_default; });
    // A list in which no device is marked default gives no choice, even though it isn't empty.
    if (fallback == devices.end()) return std::nullopt;
    candidate = &*fallback;
  }
  if (candidate->transport != MicTransport::Bluetooth) return Choice{*candidate, "not a headset"};
  if (allow_headset) return Choice{*candidate, "Use headset mic is on"};
  auto builtin = std::find_if(devices.begin(), devices.end(), [](const Device &device) {
    return device.transport == MicTransport::BuiltIn;
  });
  if (builtin != devices.end()) return Choice{*builtin, "built-in, not the Bluetooth mic"};
  // A headset the rule would avoid is still better than no microphone at all.
  return Choice{*candidate, "Bluetooth, no built-in mic"};
}

std::optional<std::string> MicPreferences::choose_and_log(std::string_view pick,
                                                          std::span<const Device> devices,
                                                          bool allow_headset) {
  auto choice = choose_mic(pick, devices, allow_headset);
  if (!choice) return std::nullopt;
  std::string line = fmt::format("mic choice: {}, {}", choice->device.name, choice->reason);
  {
    // Comparing and storing under one lock keeps two threads from both logging the same new line.
    // Only the last line is remembered, so choices A, A, B, A log A, B, A.
    std::lock_guard lock(logged_lock_);
    if (line != last_logged_) {
      logger.info("{}", line);
      last_logged_ = std::move(line);
    }
  }
  return choice->device.name;
}

std::string MicPreferences::current_pick() const {
  std::lock_guard lock(pick_lock_);
  return pick_.empty() ? std::string("default") : pick_;
}

// An empty name returns the pick to the system default, since current_pick reads empty as
// "default".
void MicPreferences::remember_pick(std::string name) {
  std::lock_guard lock(pick_lock_);
  pick_ = std::move(name);
}

bool MicPreferences::headset_allowed() const {
  return headset_.load();
}
void MicPreferences::set_headset(bool allowed) {
  headset_.store(allowed);
}
bool MicPreferences::dictation_builtin() const {
  return builtin_.load();
}
void MicPreferences::set_dictation_builtin(bool builtin) {
  builtin_.store(builtin);
}
bool MicPreferences::dictation_allows_headset() const {
  return headset_allowed() && !dictation_builtin();
}

std::optional<Device> pick_dictation_mic(platform::AudioSystem &audio, std::string_view pick,
                                         bool allow_headset) {
  const auto devices = enumerate_mics(audio);
  auto choice = choose_mic(pick, devices, allow_headset);
  if (!choice) return std::nullopt;
  return choice->device;
}

std::optional<platform::AudioDevice> find_input_named(platform::AudioSystem &audio,
                                                      std::string_view name) {
  auto inputs = audio.inputs();
  if (!inputs) return std::nullopt;
  for (const auto &input : *inputs) {
    // Several inputs may share a name; one whose format can't be read is passed over for the next.
    if (input.name == name && audio.input_format(input.id)) return input;
  }
  return std::nullopt;
}

std::optional<platform::AudioDevice> default_input(platform::AudioSystem &audio) {
  auto inputs = audio.inputs();
  if (!inputs) return std::nullopt;
  return platform::default_device(*inputs);
}

std::optional<DictationMic> open_mic_stream(platform::AudioSystem &audio,
                                            const MicPreferences &preferences,
                                            DictationAudio audio_out, std::string_view exclude) {
  std::vector<Device> devices = enumerate_mics(audio);
  // Works on this call's own copy of the list.
  if (!exclude.empty()) {
    const bool excluded_was_default =
        std::any_of(devices.begin(), devices.end(), [&](const Device &device) {
          return device.name == exclude && device.is_default;
        });
    std::erase_if(devices, [&](const Device &device) { return device.name == exclude; });
    const bool default_left = std::any_of(devices.begin(), devices.end(),
                                          [](const Device &device) { return device.is_default; });
    // Without a default entry, a "default" pick would yield no choice. If the excluded headset was
    // the default and "Laptop" is built in, "Laptop" is marked default here and gets chosen; the
    // system's own setting is untouched.
    if (excluded_was_default && !default_left) {
      auto builtin = std::find_if(devices.begin(), devices.end(), [](const Device &device) {
        return device.transport == MicTransport::BuiltIn;
      });
      if (builtin != devices.end()) builtin->is_default = true;
    }
  }
  const auto choice =
      choose_mic(preferences.current_pick(), devices, preferences.dictation_allows_headset());
  const std::string_view reason = choice ? choice->reason : std::string_view("no input listed");

  // Run at once as a lambda, so every early error return lands in the single failure branch below.
  auto opened = [&]() -> Result<DictationMic> {
    std::optional<platform::AudioDevice> device;
    MicTransport transport = MicTransport::Other;
    if (choice) {
      device = find_input_named(audio, choice->device.name);
      if (device) transport = choice->device.transport;
    }
    // Reached when nothing was chosen, or when the chosen device has gone or its format can't be
    // read. The system's default is asked for afresh, so it may be the excluded device again and
    // must be checked; transport stays Other on this path.
    if (!device) {
      device = default_input(audio);
      if (device && device->name == exclude) device.reset();
    }
    if (!device) return fail("no input device");
    TRY(format, audio.input_format(device->id));
    // Shared by the error callback and the returned DictationMic, so the flag stays valid
    // whichever goes first.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    TRY(stream,
        audio.open_input(
            device->id, {.on_samples =
                             [audio_out = std::move(audio_out)](std::span<const float> samples,
                                                                platform::AudioFormat delivered) {
                               // Calling an empty std::function would throw, so a missing receiver
                               // just drops the samples. A reported channel count of 0 is passed
                               // on as 1.
                               if (audio_out)
                                 audio_out(samples, std::max<std::uint16_t>(delivered.channels, 1));
                             },
                         .on_error =
                             [failed](const std::string &text) {
                               // Never set back: a failed stream is replaced, not resumed.
                               logger.warn("dictation: mic error: {}", text);
                               failed->store(true);
                             }}));
    // The list handed back is the one after exclusion, including a built-in device marked default
    // above.
    return DictationMic{.stream = std::move(stream),
                        .name = device->name,
                        .devices = devices,
                        .failed = std::move(failed),
                        .rate = format.rate,
                        .transport = transport};
  }();
  if (!opened) {
    logger.warn("dictation: could not open mic: {}", opened.error().message);
    cloud::report_metric(cloud::metric::AppError{.kind = cloud::MetricStage::DictationMicOpen,
                                                 .status = std::nullopt,
                                                 .attempt = std::nullopt});
    return std::nullopt;
  }
  logger.info("dictation: opened mic {} ({}, {} Hz, {} ch, {}), {}", opened->name,
              to_string(opened->transport), opened->rate, opened->stream->format().channels, "f32",
              reason);
  return std::move(*opened);
}

} // namespace tessaly::devices::mic_choice
