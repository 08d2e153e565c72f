// What setup puts right after a run that did not end in order, in the roaming folder: the
// sound of outputs a crashed dictation left muted or turned down, and the "running" marker,
// whose leftover becomes the crash report queued in `LaunchMetrics`.
#pragma once

#include "src/app/setup/context.h"
#include "src/app/states.h"
#include "src/devices/output_endpoints.h"
#include "src/recognition/hardware.h"
#include "src/recognition/stt/selection.h"

#include <memory>

namespace tessaly::app {

struct LastRun {
  std::shared_ptr<devices::system_audio::EndpointRestores> restores;
  std::shared_ptr<cloud::LaunchMetrics> launch_metrics;
};

// Steps "roaming folder", "muted outputs", "running marker" and "launch metrics".
LastRun recover_from_last_run(const SetupContext &context,
                              const recognition::stt::Selection &selection,
                              engine::HardwareClass hardware);

} // namespace tessaly::app
