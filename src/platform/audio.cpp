/*
 * Picks the marked default out of a device list and gives a transport its fixed name, keeping no
 * state.
 */
#include "src/platform/audio.h"

#include <algorithm>

namespace tessaly::platform {

std::optional<AudioDevice> default_device(const std::vector<AudioDevice> &devices) {
  auto found = std::find_if(devices.begin(), devices.end(),
                            [](const AudioDevice &device) { return device.is_default; });
  // With several marked, the first in list order wins; an empty list gives none.
  if (found == devices.end()) return std::nullopt;
  return *found;
}

std::string_view to_string(DeviceTransport transport) {
  switch (transport) {
  case DeviceTransport::BuiltIn: return "BuiltIn";
  case DeviceTransport::Bluetooth: return "Bluetooth";
  case DeviceTransport::Other: break;
  }
  return "Other";
}

} // namespace tessaly::platform
