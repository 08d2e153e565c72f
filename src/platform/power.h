// The machine's power source and the charge of its battery, read at the start and the end of a
// recording to tell how fast the battery drained. A reading never fails: a machine without a
// battery, or a battery that does not answer, gives `NoReading`.
#pragma once

#include <cstdint>
#include <optional>

namespace tessaly::platform {

enum class PowerSource : std::uint8_t { OnBattery = 0, ExternalPower = 1, NoReading = 2 };

struct BatteryReading {
  PowerSource power = PowerSource::NoReading;
  double percent = 0.0; // 0 to 100; meaningless when `power` is NoReading
  bool operator==(const BatteryReading &) const = default;
};

// The battery's drain over a recording in percent per hour: only when both readings were taken
// on battery and the recording lasted; a reading on external power or none gives nothing.
inline std::optional<double> battery_drain_per_hour(const BatteryReading &start,
                                                    const BatteryReading &end,
                                                    std::uint64_t duration_ms) {
  if (start.power != PowerSource::OnBattery || end.power != PowerSource::OnBattery) return {};
  if (duration_ms == 0) return {};
  return (start.percent - end.percent) / (static_cast<double>(duration_ms) / 3'600'000.0);
}

class PowerStatus {
public:
  virtual ~PowerStatus() = default;
  // Blocks for the system queries; the recording reads it on its own threads.
  virtual BatteryReading on_external_power() = 0;
};

} // namespace tessaly::platform
