// A watch thread holds the bound: if the teardown or the pools are not done by then, it leaves
// the unfinished notes to the next start and ends the process itself. Static destructors run
// only when every pool thread has ended; otherwise they would wait for it.
#include "src/app/process_end.h"

#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/finishing/finalize/unfinished.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// For marking the notes left unfinished after the pools' wait: a few writes to the notes file.
constexpr std::chrono::milliseconds kMarkingGrace{1'000};

struct Watch {
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;
};

struct Restart {
  std::mutex lock;
  std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> with;
};

Restart &restart() {
  static Restart *const once = new Restart(); // never destroyed: the watch thread may read it
  return *once;
}

// The fresh start, when one was asked for; returns only when it could not be made.
void start_again() {
  std::unique_lock lock(restart().lock);
  if (!restart().with) return;
  const auto &[executable, arguments] = *restart().with;
  std::vector<char *> argv;
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  std::fprintf(stderr, "exit: could not start %s again: %s\n", executable.c_str(),
               std::strerror(errno));
}

[[noreturn]] void end_now(int status) {
  set_log_sink(nullptr);
  std::fflush(nullptr);
  start_again();
  std::_Exit(status);
}

// Marks them on a thread of its own: a store whose lock a stuck thread holds must not keep the
// process from ending.
void leave_unfinished_within(std::chrono::milliseconds wait) {
  auto marked = std::make_shared<std::promise<void>>();
  auto done = marked->get_future();
  std::thread([marked] {
    finishing::leave_unfinished_for_next_start();
    marked->set_value();
  }).detach();
  (void)done.wait_for(wait);
}

} // namespace

void end_process(int status, UniqueFunction<void()> teardown, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto watch = std::make_shared<Watch>();
  std::thread([watch, deadline, status, bound] {
    std::unique_lock lock(watch->lock);
    if (watch->done_changed.wait_until(lock, deadline + kMarkingGrace, [&] { return watch->done; }))
      return;
    lock.unlock();
    logger.warn("exit: still ending after {}, ending now; the notes being finished are finished "
                "at the next start",
                format_duration(bound));
    leave_unfinished_within(kMarkingGrace);
    end_now(status);
  }).detach();

  teardown();
  // No task starts any more; what a running one is finishing is left for the next start unless
  // it ends in time.
  const bool pools_ended = close_process_pools(deadline);
  finishing::leave_unfinished_for_next_start();
  {
    std::lock_guard lock(watch->lock);
    watch->done = true;
  }
  watch->done_changed.notify_all();
  if (!pools_ended) end_now(status);
  set_log_sink(nullptr);
  std::fflush(nullptr);
  start_again();
  std::exit(status);
}

void restart_at_end(std::filesystem::path executable, std::vector<std::string> arguments) {
  std::lock_guard lock(restart().lock);
  restart().with.emplace(std::move(executable), std::move(arguments));
}

} // namespace tessaly::app
