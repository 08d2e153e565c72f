#include "src/common/panic.h"

#include "src/common/log.h"

#include <mutex>

namespace tessaly {
namespace {

constexpr Logger logger{"brevant_desktop::panic"};

// Both live until the process is gone: a thread or an application state that lets go of its
// hook during exit must not meet a hook that static destruction already took down.
std::mutex &hook_mutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}

PanicHook &hook() {
  static auto *value = new PanicHook;
  return *value;
}

} // namespace

PanicHook set_panic_hook(PanicHook next) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(hook(), std::move(next));
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void report_panic(std::string_view where) {
  PanicReport report{std::string(where), current_exception_text()};
  PanicHook current;
  {
    std::lock_guard lock(hook_mutex());
    current = hook();
  }
  if (current) {
    current(report);
  } else {
    log_panic(report);
  }
}

void log_panic(const PanicReport &report) {
  logger.error("panic: {} panicked: {}", report.where, report.message);
}

} // namespace tessaly
