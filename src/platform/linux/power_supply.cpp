// Reading the power-supply tree. The state is tested in the order charging, critical,
// discharging, full, so a battery that reports charging is on external power whatever else it
// says; only a discharging battery counts as running on battery.
#include "src/platform/linux/power_supply.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// Reduces a power-supply tree to a charge percentage and a power source. read_power_supply picks
// the battery directory, then works out its charge, then its state. The helpers hand std::nullopt
// upward for what cannot be read, and a missing battery or charge ends in a default
// BatteryReading. Nothing is cached, so each call reads the files again.
std::optional<std::string> read_word(const fs::path &file) {
  std::ifstream in(file);
  std::string word;
  if (!std::getline(in, word)) return std::nullopt;
  while (!word.empty() && (word.back() == ' ' || word.back() == '\r' || word.back() == '\t'))
    word.pop_back();
  return word;
}

std::optional<double> read_number(const fs::path &file) {
  const auto word = read_word(file);
  if (!word || word->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const double value = std::stod(*word, &used);
    // The whole word must be a number: "85%" stops after 2 of its 3 characters and is refused.
    // std::stod throws on text without a number or out of range, which the catch turns into no
    // value.
    if (used != word->size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> first_battery(const fs::path &root) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  // Directory order is unspecified; sorting makes BAT0 win over BAT1 on each call.
  std::sort(entries.begin(), entries.end());
  for (const fs::path &entry : entries)
    if (read_word(entry / "type") == "Battery") return entry;
  return std::nullopt;
}

// The remaining charge as a fraction of the full charge, clamped to 0..1.
std::optional<double> charge_fraction(const fs::path &battery) {
  // Both values must come from the same pair, since energy and charge use different units: 30 of
  // 40 gives 0.75. A missing half or a full value of zero moves on to the next pair, which also
  // avoids dividing by zero.
  for (const auto &[now, full] :
       {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    const auto left = read_number(battery / now);
    const auto whole = read_number(battery / full);
    if (left && whole && *whole > 0) return std::clamp(*left / *whole, 0.0, 1.0);
  }
  if (const auto capacity = read_number(battery / "capacity"))
    return std::clamp(*capacity / 100.0, 0.0, 1.0);
  return std::nullopt;
}

enum class BatteryState { Charging, Empty, Discharging, Full, Unknown };

BatteryState battery_state(const fs::path &battery) {
  // An unreadable status matches none of the names below, leaving "capacity_level" alone to choose
  // between Empty and Unknown.
  const auto status = read_word(battery / "status").value_or("");
  if (status == "Charging") return BatteryState::Charging;
  if (read_word(battery / "capacity_level") == "Critical") return BatteryState::Empty;
  if (status == "Discharging") return BatteryState::Discharging;
  if (status == "Full" || status == "Not charging") return BatteryState::Full;
  return BatteryState::Unknown;
}

} // namespace

BatteryReading read_power_supply(const fs::path &root) {
  const auto battery = first_battery(root);
  if (!battery) return {};
  const auto fraction = charge_fraction(*battery);
  // A battery whose charge cannot be told reads the same as no battery, whatever its status.
  if (!fraction) return {};
  const bool on_battery = battery_state(*battery) == BatteryState::Discharging;
  return {.power = on_battery ? PowerSource::OnBattery : PowerSource::ExternalPower,
          .percent = *fraction * 100.0};
}

} // namespace tessaly::platform::linux_backend
