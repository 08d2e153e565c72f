#include "src/app/setup/metrics.h"

#include "src/commands/feedback_commands.h"
#include "src/common/panic.h"
#include "src/common/thread_pool.h"
#include "src/engine/text/tuning.h"
#include "src/recognition/voice_model/voice_setup.h"

namespace tessaly::app {
namespace {

// Hands a metric to the sink with the back-end in use. The process-wide hooks hold it, so it
// holds the sink and the choice weakly: the handle that owns them may go first.
cloud::MetricReporter
weak_metric_reporter(const std::shared_ptr<cloud::MetricSink> &sink,
                     const std::shared_ptr<recognition::stt::Selection> &selection) {
  return [weak_sink = std::weak_ptr<cloud::MetricSink>(sink),
          weak_selection =
              std::weak_ptr<recognition::stt::Selection>(selection)](const cloud::Metric &metric) {
    auto live_sink = weak_sink.lock();
    auto live_selection = weak_selection.lock();
    if (!live_sink || !live_selection) return;
    (*live_sink)(recognition::voice_model::engine_model_name(live_selection->engine->get()),
                 metric);
  };
}

// Puts back the panic hook that setup replaced, when the application's states go.
struct PanicHookRestore {
  std::shared_ptr<PanicHook> previous;
  PanicHookRestore(const PanicHookRestore &) = delete;
  PanicHookRestore &operator=(const PanicHookRestore &) = delete;
  explicit PanicHookRestore(std::shared_ptr<PanicHook> p) : previous(std::move(p)) {}
  ~PanicHookRestore() { set_panic_hook(*previous); }
};

} // namespace

cloud::ErrorReporting app_error_reporting(AppHost &host,
                                          const std::shared_ptr<cloud::auth::AuthState> &auth) {
  cloud::ErrorReporting reporting;
  reporting.known_signed_out = [weak = std::weak_ptr<cloud::auth::AuthState>(auth)] {
    const auto live = weak.lock();
    return live && cloud::auth::known_signed_out(*live);
  };
  reporting.start = [link = host.link()](cloud::AppErrorReport report) {
    runtime_pool().spawn([link, report] {
      // The client is taken and the handle let go before the request, which may take 5 s.
      std::shared_ptr<cloud::api::Api> api;
      link->with_host([&](AppHost &live) { api = live.states().try_state<cloud::api::Api>(); });
      if (api) commands::send_app_error_report(*api, report);
    });
  };
  return reporting;
}

MetricWiring wire_metric_sink(const SetupContext &context, engine::HardwareClass hardware,
                              const std::shared_ptr<recognition::stt::Selection> &selection,
                              const std::shared_ptr<cloud::auth::AuthState> &auth) {
  context.step("metric sink");
  MetricWiring metrics;
  metrics.sink = std::make_shared<cloud::MetricSink>(
      std::string(engine::hardware_class_name(hardware)),
      [this_host = &context.host](std::string_view event, std::string_view payload) {
        return this_host->emit(event, Json::parse(payload, nullptr, false)).has_value();
      },
      app_error_reporting(context.host, auth));
  context.manage(metrics.sink);
  metrics.report = weak_metric_reporter(metrics.sink, selection);
  cloud::set_metric_reporter(metrics.report);
  return metrics;
}

void install_panic_hook(const SetupContext &context, const cloud::MetricReporter &report) {
  context.step("panic hook");
  // Reports the "panic" metric, then hands the panic on to the hook that was in place.
  auto previous_hook = std::make_shared<PanicHook>();
  *previous_hook = set_panic_hook([report = report, previous_hook](const PanicReport &panic) {
    report(cloud::metric::Panic{});
    if (*previous_hook)
      (*previous_hook)(panic);
    else
      log_panic(panic);
  });
  context.manage(std::make_shared<PanicHookRestore>(previous_hook));
}

} // namespace tessaly::app
