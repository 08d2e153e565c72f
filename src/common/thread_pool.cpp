/*
 * Runs queued tasks on a fixed set of threads, in the order they were queued. One mutex guards the
 * queue, both flags and the count of live workers. Ending has two forms: the destructor lets the
 * queue drain and waits without limit, while stop_taking followed by join_until drops the queue
 * and waits up to a deadline. The process-wide pools are closed in the second way.
 */
#include "src/common/thread_pool.h"

#include "src/common/panic.h"

#include <algorithm>
#include <atomic>

namespace tessaly {

ThreadPool::ThreadPool(std::string name, unsigned threads) : name_(std::move(name)) {
  threads = std::max(1u, threads);
  // Set before the first thread starts, since a worker that ends counts itself out of this number.
  alive_ = threads;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // The queue and taking_ are left alone, so workers leave only once the queue is empty.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread &thread : threads_)
    thread.join();
}

void ThreadPool::spawn(UniqueFunction<void()> task) {
  // work() calls tasks bare, and an exception leaving a thread ends the process, so it is caught
  // here.
  enqueue([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      report_panic(name_);
    }
  });
}

void ThreadPool::enqueue(UniqueFunction<void()> task) {
  {
    std::unique_lock lock(mutex_);
    if (!taking_) {
      lock.unlock(); // dropping the task may spawn again
      return;
    }
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPool::stop_taking() {
  // Declared outside the lock so that the tasks are destroyed after it is released; destroying one
  // may run code that queues again and needs the mutex.
  std::deque<UniqueFunction<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    taking_ = false;
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
}

bool ThreadPool::join_until(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    // Without an earlier stop_taking the workers keep waiting for tasks, and this runs to the
    // deadline. After a successful call the count stays 0, so a second one returns true at once.
    if (!ended_.wait_until(lock, deadline, [&] { return alive_ == 0; })) return false;
  }
  for (std::thread &thread : threads_)
    thread.join();
  threads_.clear();
  return true;
}

void ThreadPool::work() {
  for (;;) {
    // Declared inside the loop, so a task and what it captured are destroyed before the worker
    // waits again.
    UniqueFunction<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        if (--alive_ == 0) ended_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

namespace {
// Set once a pool is made, so that the end closes only those.
std::atomic<ThreadPool *> made_runtime{nullptr};
std::atomic<ThreadPool *> made_blocking{nullptr};
} // namespace

ThreadPool &runtime_pool() {
  // hardware_concurrency() may return 0 when the number is unknown; the floor of two covers that.
  static ThreadPool pool("runtime", std::max(2u, std::thread::hardware_concurrency()));
  made_runtime.store(&pool);
  return pool;
}

ThreadPool &blocking_pool() {
  static ThreadPool pool("blocking", 8);
  made_blocking.store(&pool);
  return pool;
}

bool close_process_pools(std::chrono::steady_clock::time_point deadline) {
  // Read from the pointers, not through the accessors, which would start a pool just to close it.
  ThreadPool *const pools[] = {made_runtime.load(), made_blocking.load()};
  for (ThreadPool *pool : pools)
    if (pool) pool->stop_taking();
  bool ended = true;
  // join_until stands first so that the second pool is still waited for when the first was late.
  // Both share one deadline, so the waits do not add up.
  for (ThreadPool *pool : pools)
    if (pool) ended = pool->join_until(deadline) && ended;
  return ended;
}

} // namespace tessaly
