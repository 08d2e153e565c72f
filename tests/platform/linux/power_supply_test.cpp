// The battery read from a power-supply tree of the test's own, then from this machine's.
#include "src/platform/linux/power_supply.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tessaly::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::TempDir;

// Lays out one supply as sysfs does: a folder named after it, holding one file per attribute. The
// text in each file ends in a newline, so the reader has to cope with "Battery\n" and "60\n".
void supply(const fs::path &root, const std::string &name,
            const std::map<std::string, std::string> &files) {
  fs::create_directories(root / name);
  for (const auto &[file, content] : files)
    std::ofstream(root / name / file) << content << "\n";
}

// The mains supply is online in every case, so an OnBattery result can come only from the
// battery's own status.
TEST(PowerSupply, TheFirstBatteryGivesThePowerSourceAndTheCharge) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> battery;
    // The percentage is now over full: 30 of 60 gives 50, 45 of 50 gives 90, and 70 of 60 would be
    // about 117 but is held at 100. Where there is no now/full pair, capacity is taken as it
    // stands. A status without any charge figure is no reading at all.
    BatteryReading expected;
  } cases[] = {
      {"discharging",
       {{"status", "Discharging"}, {"energy_now", "30"}, {"energy_full", "60"}},
       {PowerSource::OnBattery, 50.0}},
      {"charging",
       {{"status", "Charging"}, {"charge_now", "45"}, {"charge_full", "50"}},
       {PowerSource::ExternalPower, 90.0}},
      {"full", {{"status", "Full"}, {"capacity", "100"}}, {PowerSource::ExternalPower, 100.0}},
      {"not charging",
       {{"status", "Not charging"}, {"capacity", "80"}},
       {PowerSource::ExternalPower, 80.0}},
      {"unknown state",
       {{"status", "Unknown"}, {"capacity", "70"}},
       {PowerSource::ExternalPower, 70.0}},
      {"critical",
       {{"status", "Discharging"}, {"capacity_level", "Critical"}, {"capacity", "3"}},
       {PowerSource::ExternalPower, 3.0}},
      {"over full, clamped",
       {{"status", "Discharging"}, {"energy_now", "70"}, {"energy_full", "60"}},
       {PowerSource::OnBattery, 100.0}},
      {"no charge figures", {{"status", "Discharging"}}, {PowerSource::NoReading, 0.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    supply(root.path(), "AC", {{"type", "Mains"}, {"online", "1"}});
    auto battery = c.battery;
    battery["type"] = "Battery";
    supply(root.path(), "BAT0", battery);
    // A second battery whose values match no expected result. Picking it, averaging it in, or
    // moving on to it when BAT0 has no charge figures would fail the comparison.
    supply(root.path(), "BAT1", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "1"}});
    EXPECT_EQ(read_power_supply(root.path()), c.expected);
  }
}

TEST(PowerSupply, NoBatteryOrNoTreeGivesNoReading) {
  TempDir root;
  // Mains power that is online is still no reading when there is no battery beside it.
  supply(root.path(), "AC", {{"type", "Mains"}, {"online", "1"}});
  EXPECT_EQ(read_power_supply(root.path()).power, PowerSource::NoReading);
  EXPECT_EQ(read_power_supply(root.path() / "missing").power, PowerSource::NoReading);
}

TEST(PowerSupply, ThisMachineAnswersAReadingInRange) {
  // The machine running the test may have no battery, so the range is checked only when there is a
  // reading.
  const BatteryReading reading = SysfsPowerStatus().on_external_power();
  if (reading.power != PowerSource::NoReading) {
    EXPECT_GE(reading.percent, 0.0);
    EXPECT_LE(reading.percent, 100.0);
  }
}

TEST(PowerSupply, DrainIsReportedOnlyForARecordingOnBatteryThroughout) {
  const BatteryReading on_battery_80{PowerSource::OnBattery, 80.0};
  const BatteryReading on_battery_70{PowerSource::OnBattery, 70.0};
  const BatteryReading plugged{PowerSource::ExternalPower, 70.0};
  const BatteryReading none{};
  // 80 down to 70 is 10 points in 1,800,000 ms, which is half an hour, so 20 points an hour.
  EXPECT_EQ(battery_drain_per_hour(on_battery_80, on_battery_70, 1'800'000), 20.0);
  EXPECT_EQ(battery_drain_per_hour(on_battery_80, plugged, 1'800'000), std::nullopt);
  // One end on battery is not enough, whichever end it is: the charge may have risen in between.
  EXPECT_EQ(battery_drain_per_hour(plugged, on_battery_70, 1'800'000), std::nullopt);
  EXPECT_EQ(battery_drain_per_hour(none, none, 1'800'000), std::nullopt);
  EXPECT_EQ(battery_drain_per_hour(on_battery_80, none, 1'800'000), std::nullopt);
  // A recording of no length has no hourly rate, so the answer is none rather than a division by
  // zero.
  EXPECT_EQ(battery_drain_per_hour(on_battery_80, on_battery_70, 0), std::nullopt);
}

} // namespace
} // namespace tessaly::platform::linux_backend
