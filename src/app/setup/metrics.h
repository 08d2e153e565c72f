// What setup wires of the metrics: the sink that sends them with the back-end in use (and
// starts the cloud's error reports of failures on the runtime pool), the process-wide metric
// reporter over it, and the panic hook that reports a panic before handing it on. The process-wide
// hooks hold the application's states weakly, since the handle that owns them may go first.
#pragma once

#include "src/app/setup/context.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/recognition/hardware.h"
#include "src/recognition/stt/selection.h"

#include <memory>

namespace tessaly::app {

struct MetricWiring {
  std::shared_ptr<cloud::MetricSink> sink;
  cloud::MetricReporter report; // into `sink`, with the back-end in use
};

// Step "metric sink": registers the sink and installs the process-wide reporter. Error reports
// are not made while `auth` knows the user is signed out.
MetricWiring wire_metric_sink(const SetupContext &context, engine::HardwareClass hardware,
                              const std::shared_ptr<recognition::stt::Selection> &selection,
                              const std::shared_ptr<cloud::auth::AuthState> &auth);

// How the sink's error reports go out: each on the runtime pool through the application's
// cloud client, for as long as the application handle is there.
cloud::ErrorReporting app_error_reporting(AppHost &host,
                                          const std::shared_ptr<cloud::auth::AuthState> &auth);

// Step "panic hook": reports the "panic" metric through `report`, then hands the panic on to
// the hook that was in place, which is put back when the application's states go.
void install_panic_hook(const SetupContext &context, const cloud::MetricReporter &report);

} // namespace tessaly::app
