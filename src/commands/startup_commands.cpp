// The start-up commands. "stores_in_memory" and "take_launch_metrics" wait on the blocking
// pool, so neither the event loop nor a runtime worker is held while the databases are still
// being opened.
#include "src/commands/startup_commands.h"

#include "src/cloud/perf/launch_metrics.h"
#include "src/cloud/perf/perf.h"
#include "src/commands/handler.h"
#include "src/common/launch_instant.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"

#include <algorithm>
#include <chrono>

namespace tessaly::commands {
namespace {

constexpr Logger logger{"brevant_desktop"};

// Counted in bytes and inclusive: a step of 32 bytes is kept, one of 33 becomes "other".
constexpr std::size_t kLongestStep = 32;

// The ranges are compared directly, so no locale plays a part. Capitals, "_" and the bytes of
// multi-byte UTF-8 characters all fail.
bool allowed_step_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
}

} // namespace

bool InMemoryStores::set(std::vector<std::string> names) {
  {
    std::lock_guard lock(mutex_);
    // The optional being filled marks the list as set, not its content. An empty list therefore
    // counts as well: it releases the waiters and turns a second call away.
    if (names_) return false;
    names_ = std::move(names);
  }
  // Notified after the lock is released, so a woken reader does not run straight into a mutex
  // still held here.
  set_.notify_all();
  return true;
}

std::vector<std::string> InMemoryStores::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate covers a list set before the wait began, which returns at once, and spurious
  // wake-ups, which go back to waiting.
  set_.wait(lock, [&] { return names_.has_value(); });
  return *names_;
}

// Does not block: no value means the list is not set yet, an empty list means it was set with no
// names.
std::optional<std::vector<std::string>> InMemoryStores::get() const {
  std::lock_guard lock(mutex_);
  return names_;
}

Status InMemoryStores::refuse_if_in_memory(std::string_view store) const {
  std::lock_guard lock(mutex_);
  // The name has to match an entry of the list exactly.
  if (names_ && std::find(names_->begin(), names_->end(), store) != names_->end())
    return fail(store_in_memory_error(store));
  return {};
}

std::string store_in_memory_error(std::string_view store) {
  return fmt::format("The {} database could not be opened when Tessaly started, so nothing new "
                     "can be saved in it. Restart Tessaly to try again.",
                     store);
}

std::string perf_safe_step(std::string_view step) {
  if (step.size() > kLongestStep) return "other";
  // "first paint" passes and ends as "first_paint"; "First paint" fails on its capital and gives
  // "other". An empty step passes too and stays empty.
  if (!std::all_of(step.begin(), step.end(), allowed_step_byte)) return "other";
  std::string safe(step);
  std::replace(safe.begin(), safe.end(), ' ', '_');
  return safe;
}

void log_startup(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::string step, std::uint64_t ms) -> Outcome {
        logger.debug("startup: {} at {} ms", step, ms);
        // The log line above has the step as it came; the performance name takes only the cleaned
        // one. "ui_ms" is the front end's own figure, while "t_ms" is measured here, when the
        // command runs.
        cloud::perf::log_perf(
            "launch_ui " + perf_safe_step(step),
            {{"ui_ms", ms}, {"t_ms", std::chrono::steady_clock::now() - launch_instant()}});
        return done();
      },
      Arg<std::string>{"step"}, Arg<std::uint64_t>{"ms"});
}

void stores_in_memory(CommandCall call) {
  blocking_pool().spawn([call = std::move(call)]() mutable {
    auto body = [](std::shared_ptr<InMemoryStores> stores) -> Outcome {
      // Holds this pool worker until the list is set; later calls get it without waiting.
      return Json(stores->wait());
    };
    detail::run_body(call, body, StateOf<InMemoryStores>{"inMemoryStores"});
  });
}

void take_launch_metrics(CommandCall call) {
  blocking_pool().spawn([call = std::move(call)]() mutable {
    auto body = [](std::shared_ptr<cloud::LaunchMetrics> held,
                   std::shared_ptr<InMemoryStores> stores) -> TextOutcome {
      // The openers push their launch event before they publish the stores left in memory,
      // and this is already a blocking worker, so the wait happens here.
      (void)stores->wait();
      // Qualified because the command around it bears the same name.
      auto taken = tessaly::cloud::take_launch_metrics(*held, {});
      if (!taken) return refuse(taken.error());
      return JsonText{std::move(*taken)};
    };
    detail::run_body(call, body, StateOf<cloud::LaunchMetrics>{"held"},
                     StateOf<InMemoryStores>{"stores"});
  });
}

} // namespace tessaly::commands
