// The battery as the kernel's power-supply class shows it: the first entry (by name) under
// /sys/class/power_supply whose "type" is "Battery". Its state comes from "status" and
// "capacity_level"; the charge from "energy_now"/"energy_full", else "charge_now"/"charge_full",
// else "capacity". The root is a parameter so tests read a tree of their own.
#pragma once

#include "src/platform/power.h"

#include <filesystem>
#include <string_view>

namespace tessaly::platform::linux_backend {

inline constexpr std::string_view kPowerSupplyRoot = "/sys/class/power_supply";

BatteryReading read_power_supply(const std::filesystem::path &root);

class SysfsPowerStatus final : public PowerStatus {
public:
  explicit SysfsPowerStatus(std::filesystem::path root = kPowerSupplyRoot)
      : root_(std::move(root)) {}
  BatteryReading on_external_power() override { return read_power_supply(root_); }

private:
  std::filesystem::path root_;
};

} // namespace tessaly::platform::linux_backend
