// Wake notices from systemd-logind: its "PrepareForSleep" signal on the system bus, whose
// argument false means the machine has just resumed. The signal is delivered on the main
// context of the thread that registered (the GTK main loop when set up there).
#pragma once

#include "src/platform/sleep_watch.h"

namespace tessaly::platform::linux_backend {

class LogindSleepWatch final : public SleepWatch {
public:
  Result<std::shared_ptr<void>> on_resume(std::function<void()> resumed) override;
};

} // namespace tessaly::platform::linux_backend
