// Delivery of metrics to the front end. `MetricSink` is the shared callback the application
// registers: it converts a metric with the hardware class fixed at setup and emits the event
// "ab_metric" with the compact JSON as payload through the emitter the shell supplies.
// `report_metric` is the process-wide entry for threads that hold no application state; it is
// wired once by the setup routine, and metrics reported before that are dropped.
#pragma once

#include "src/cloud/metrics/metric.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr std::string_view kMetricEvent = "ab_metric";

// Emits one event with its JSON payload to every web view; false when it could not.
using FrontEndEmitter = std::function<bool(std::string_view event, std::string_view payload)>;

class MetricSink {
public:
  MetricSink(std::string hardware_class, FrontEndEmitter emit);

  // Converts and emits; a metric that cannot be emitted is dropped without a log line.
  void operator()(std::string_view engine, const Metric &metric) const;

private:
  std::string hardware_class_;
  FrontEndEmitter emit_;
};

void emit_metric(std::string_view hardware_class, const FrontEndEmitter &emit,
                 std::string_view engine, const Metric &metric);

// The reporter reads the back-end selected at the moment and hands it with the metric to the
// sink. Only the first call takes effect.
using MetricReporter = std::function<void(const Metric &)>;
void set_metric_reporter(MetricReporter reporter);

void report_metric(const Metric &metric);

} // namespace tessaly
