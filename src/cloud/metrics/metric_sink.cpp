// The metric sink and the process-wide reporter cell.
#include "src/cloud/metrics/metric_sink.h"

#include <atomic>
#include <utility>

namespace tessaly {
namespace {

// Filled once and never replaced; readers load it without a lock.
std::atomic<std::shared_ptr<const MetricReporter>> reporter_cell;

} // namespace

MetricSink::MetricSink(std::string hardware_class, FrontEndEmitter emit)
    : hardware_class_(std::move(hardware_class)), emit_(std::move(emit)) {}

void MetricSink::operator()(std::string_view engine, const Metric &metric) const {
  emit_metric(hardware_class_, emit_, engine, metric);
}

void emit_metric(std::string_view hardware_class, const FrontEndEmitter &emit,
                 std::string_view engine, const Metric &metric) {
  if (!emit) return;
  const std::string payload =
      serialize_analytics_event(metric_to_analytics_event(metric, engine, hardware_class));
  (void)emit(kMetricEvent, payload);
}

void set_metric_reporter(MetricReporter reporter) {
  auto filled = std::make_shared<const MetricReporter>(std::move(reporter));
  std::shared_ptr<const MetricReporter> empty;
  reporter_cell.compare_exchange_strong(empty, std::move(filled));
}

void report_metric(const Metric &metric) {
  const auto reporter = reporter_cell.load();
  if (reporter && *reporter) (*reporter)(metric);
}

} // namespace tessaly
