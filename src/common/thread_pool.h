// Fixed-size thread pools. The "runtime" pool runs asynchronous command bodies and short tasks;
// the "blocking" pool takes work that waits on disks or devices (hashing, probing, model
// loading) so it never starves the runtime. A task's exception reaches its future; one spawned
// without a future is a panic, reported through the panic hook. At the process's end the two
// pools are closed within a bound (close_process_pools): a task still queued is dropped, and
// one still running is not waited for past the bound.
#pragma once

#include "src/common/result.h"
#include "src/common/unique_function.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessaly {

class ThreadPool {
public:
  ThreadPool(std::string name, unsigned threads);
  ~ThreadPool(); // runs what is queued, then joins
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  template <class F, class R = std::invoke_result_t<F>> std::future<R> submit(F &&f) {
    std::promise<R> promise;
    std::future<R> future = promise.get_future();
    enqueue([promise = std::move(promise), f = std::forward<F>(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise.set_value();
        } else {
          promise.set_value(f());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Fire and forget: an exception is reported as a panic of this pool.
  void spawn(UniqueFunction<void()> task);

  // Takes no more tasks and drops those not started (a dropped submit's future reports a
  // broken promise); the running ones go on.
  void stop_taking();
  // Waits until `deadline` for the running tasks; true when every thread has ended, and they
  // are joined. On false the threads still run: the destructor would wait for them.
  bool join_until(std::chrono::steady_clock::time_point deadline);

  const std::string &name() const { return name_; }

private:
  void enqueue(UniqueFunction<void()> task);
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<UniqueFunction<void()>> queue_;
  bool stopping_ = false;
  bool taking_ = true;
  unsigned alive_ = 0;
  std::vector<std::thread> threads_;
};

// The process's two pools, made on first use.
ThreadPool &runtime_pool();
ThreadPool &blocking_pool();

// Runs `work` on the blocking pool and waits for its value, for a thread that may wait (a
// command's task, a setup step) but should not hold a runtime thread on a disk or a device. A
// failure of the work itself, an exception or a pool that no longer takes tasks, comes back as
// the error: the exception's text, else `otherwise`.
template <class F, class R = std::invoke_result_t<F>>
Result<R> run_blocking(F &&work, std::string_view otherwise = "the background work failed") {
  try {
    if constexpr (std::is_void_v<R>) {
      blocking_pool().submit(std::forward<F>(work)).get();
      return {};
    } else {
      return blocking_pool().submit(std::forward<F>(work)).get();
    }
  } catch (const std::exception &failure) {
    return fail(failure.what());
  } catch (...) {
    return fail(std::string(otherwise));
  }
}

// At the process's end: both pools (those made) stop taking tasks and drop the queued ones, then
// their running tasks get until `deadline`. True when every pool thread has ended; on false the
// process must end without running static destructors, which would wait for them.
bool close_process_pools(std::chrono::steady_clock::time_point deadline);

} // namespace tessaly
