// A scriptable power source for tests: it answers whatever reading was set last.
#pragma once

#include "src/platform/power.h"

#include <mutex>

namespace tessaly::platform::fake {

class FakePowerStatus final : public PowerStatus {
public:
  BatteryReading on_external_power() override {
    std::lock_guard lock(mutex_);
    return reading_;
  }
  void set(BatteryReading reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
  }

private:
  std::mutex mutex_;
  BatteryReading reading_;
};

} // namespace tessaly::platform::fake
