// The metric sink and the process-wide reporter cell.
#include "src/cloud/metrics/metric_sink.h"

#include <atomic>
#include <utility>

namespace tessaly::cloud {
namespace {

// Filled once and never replaced; readers load it without a lock.
std::atomic<std::shared_ptr<const MetricReporter>> reporter_cell;

} // namespace

MetricSink::MetricSink(std::string hardware_class, FrontEndEmitter emit, ErrorReporting reporting)
    : hardware_class_(std::move(hardware_class)), emit_(std::move(emit)),
      reporting_(std::move(reporting)) {}

void MetricSink::operator()(std::string_view engine, const Metric &metric) const {
  emit_metric(hardware_class_, emit_, engine, metric);
  if (const auto *error = std::get_if<metric::AppError>(&metric)) report_error(*error);
}

void MetricSink::report_error(const metric::AppError &error) const {
  if (!reporting_.start) return;
  const auto now = reporting_.now ? reporting_.now() : std::chrono::steady_clock::now();
  // A signed-out user's failures stay on the device, and they do not use up the stage's turn:
  // the first failure after signing in is reported.
  if (reporting_.known_signed_out && reporting_.known_signed_out()) return;
  {
    std::lock_guard lock(last_report_lock_);
    const auto last = last_report_.find(error.kind);
    if (last != last_report_.end() &&
        std::chrono::floor<std::chrono::seconds>(now - last->second) < kErrorReportInterval)
      return;
    last_report_[error.kind] = now;
  }
  reporting_.start(AppErrorReport{error.kind, error.status, error.attempt});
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

} // namespace tessaly::cloud
