// Delivery of metrics to the front end. `MetricSink` is the shared callback the application
// registers: it converts a metric with the hardware class fixed at setup and emits the event
// "ab_metric" with the compact JSON as payload through the emitter the shell supplies. An
// "app_error" also starts an error report to the cloud service, at most once per stage in ten
// minutes and never while the user is known to be signed out.
// `report_metric` is the process-wide entry for threads that hold no application state; it is
// wired once by the setup routine, and metrics reported before that are dropped.
#pragma once

#include "src/cloud/metrics/metric.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaly::cloud {

inline constexpr std::string_view kMetricEvent = "ab_metric";

// Emits one event with its JSON payload to every web view; false when it could not.
using FrontEndEmitter = std::function<bool(std::string_view event, std::string_view payload)>;

// What an error report to the cloud service is made of: the failed stage and the numbers that
// came with the failure, nothing else.
struct AppErrorReport {
  MetricStage stage = MetricStage::DictationTranscribe;
  std::optional<std::uint16_t> status;
  std::optional<std::uint32_t> attempt;
  bool operator==(const AppErrorReport &) const = default;
};

inline constexpr std::chrono::seconds kErrorReportInterval{600};

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// How "app_error" metrics reach the cloud. `start` begins the report and must not wait for it;
// while it is empty no report is made. `known_signed_out` never waits.
struct ErrorReporting {
  std::function<bool()> known_signed_out;
  std::function<void(AppErrorReport)> start;
  MonotonicNow now = std::chrono::steady_clock::now;
};

class MetricSink {
public:
  MetricSink(std::string hardware_class, FrontEndEmitter emit, ErrorReporting reporting = {});

  // Converts and emits; a metric that cannot be emitted is dropped without a log line. Callable
  // from any thread.
  void operator()(std::string_view engine, const Metric &metric) const;

private:
  void report_error(const metric::AppError &error) const;

  std::string hardware_class_;
  FrontEndEmitter emit_;
  ErrorReporting reporting_;
  // The last report started per stage; entries are never removed.
  mutable std::mutex last_report_lock_;
  mutable std::map<MetricStage, std::chrono::steady_clock::time_point> last_report_;
};

void emit_metric(std::string_view hardware_class, const FrontEndEmitter &emit,
                 std::string_view engine, const Metric &metric);

// The reporter reads the back-end selected at the moment and hands it with the metric to the
// sink. Only the first call takes effect.
using MetricReporter = std::function<void(const Metric &)>;
void set_metric_reporter(MetricReporter reporter);

void report_metric(const Metric &metric);

} // namespace tessaly::cloud
