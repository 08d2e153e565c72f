// The analytics events raised during start-up before the front end listens (a "crash" after a
// run that ended without an orderly quit, a "store_in_memory" app error), kept until the front
// end takes them once with "take_launch_metrics".
#pragma once

#include "src/cloud/metrics/metric.h"
#include "src/common/result.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::cloud {

class LaunchMetrics {
public:
  explicit LaunchMetrics(std::vector<AnalyticsEvent> initial = {});

  void push(AnalyticsEvent event);
  // Takes every event out, in the order recorded, leaving the list empty.
  std::vector<AnalyticsEvent> take();

private:
  std::mutex mutex_;
  std::vector<AnalyticsEvent> events_;
};

// The body of "take_launch_metrics": on a blocking worker, waits until the start-up database
// openers have published which stores stayed in memory (they push their event first), then
// answers the taken events as a JSON array text ("[]" when none). A failed wait fails the
// command with its text.
Result<std::string> take_launch_metrics(LaunchMetrics &held,
                                        const std::function<void()> &wait_for_stores);

} // namespace tessaly::cloud
