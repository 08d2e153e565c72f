// Fixed-size thread pools. The "runtime" pool runs asynchronous command bodies and short tasks;
// the "blocking" pool takes work that waits on disks or devices (hashing, probing, model
// loading) so it never starves the runtime. A task's exception reaches its future; one spawned
// without a future is a panic, reported through the panic hook.
#pragma once

#include "src/common/unique_function.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessaly {

class ThreadPool {
public:
  ThreadPool(std::string name, unsigned threads);
  ~ThreadPool(); // runs what is queued, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F, class R = std::invoke_result_t<F>>
  std::future<R> submit(F&& f) {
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

  const std::string& name() const { return name_; }

private:
  void enqueue(UniqueFunction<void()> task);
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UniqueFunction<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process's two pools, made on first use.
ThreadPool& runtime_pool();
ThreadPool& blocking_pool();

} // namespace tessaly
