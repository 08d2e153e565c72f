// A "panic" is an exception that escapes a thread, a task or a job. Each such boundary catches
// it and hands it to the process's panic hook, which the desktop start-up points at the metric
// reporter; until then (and in the tool server) the hook only logs.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

struct PanicReport {
  std::string where;   // the thread, task or job that panicked
  std::string message; // what() of the exception, or "unknown exception"
};

using PanicHook = std::function<void(const PanicReport &)>;

// Replaces the hook; returns the previous one so a test can put it back.
PanicHook set_panic_hook(PanicHook hook);

// What happens to a panic when no hook is set: one error line in the log.
void log_panic(const PanicReport &report);

// The text of the exception being handled; call only inside a catch block.
std::string current_exception_text();

// Reports the exception being handled to the hook; call only inside a catch block.
void report_panic(std::string_view where);

} // namespace tessaly
