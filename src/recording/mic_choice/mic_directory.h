// The microphones as the rest of the program lists them (the "list_mics" command, the tray's
// menu): the devices now present, which the recording side registers as a state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaly::mic_choice {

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
};

} // namespace tessaly::mic_choice
