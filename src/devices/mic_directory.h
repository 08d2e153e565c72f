// The microphones as the rest of the program lists them (the "list_mics" command, the tray's
// menu): the devices now present, which the recording side registers as a state, and notices
// when they change.
#pragma once

#include "src/platform/audio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::devices::mic_choice {

enum class MicTransport : std::uint8_t { BuiltIn = 0, Bluetooth = 1, Other = 2 };

struct MicDevice {
  std::string name;
  bool is_default = false;
  int transport = static_cast<int>(MicTransport::Other); // the system's kind number
};

// The input devices now present, in the system's order, the application's own system-audio
// device left out. Until the recording side registers it, no device is known.
struct MicDirectory {
  std::function<std::vector<MicDevice>()> enumerate;
  // Calls `changed` on a thread of the sound system's after a device came, went or changed, or
  // the default moved, until the returned watch goes; several changes close together may come
  // as one call. Empty where nothing tells of changes.
  std::function<std::unique_ptr<platform::DeviceWatch>(std::function<void()> changed)> watch = {};
};

} // namespace tessaly::devices::mic_choice
