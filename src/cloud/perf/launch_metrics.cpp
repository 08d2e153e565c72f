// The launch list behind its mutex, held only to push one event or take them all.
#include "src/cloud/perf/launch_metrics.h"

#include "src/common/thread_pool.h"

#include <exception>
#include <utility>

namespace tessaly::cloud {

LaunchMetrics::LaunchMetrics(std::vector<AnalyticsEvent> initial) : events_(std::move(initial)) {}

void LaunchMetrics::push(AnalyticsEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<AnalyticsEvent> LaunchMetrics::take() {
  std::lock_guard lock(mutex_);
  // Swapping in an empty list under the lock means each event is handed out once; one pushed later
  // waits for the next take.
  return std::exchange(events_, {});
}

Result<std::string> take_launch_metrics(LaunchMetrics &held,
                                        const std::function<void()> &wait_for_stores) {
  // The wait must come before the take, or events pushed during it would miss this answer. When it
  // fails, the function returns before touching the list, so the events remain held.
  if (wait_for_stores)
    TRY_VOID(run_blocking([&wait_for_stores] { wait_for_stores(); },
                          "launch metrics: the wait for the stores failed"));
  const std::vector<AnalyticsEvent> events = held.take();
  return serialize_analytics_events(events);
}

} // namespace tessaly::cloud
