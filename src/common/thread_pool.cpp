#include "src/common/thread_pool.h"

#include "src/common/panic.h"

#include <algorithm>

namespace tessaly {

ThreadPool::ThreadPool(std::string name, unsigned threads) : name_(std::move(name)) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ThreadPool::spawn(UniqueFunction<void()> task) {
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
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    UniqueFunction<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

ThreadPool& runtime_pool() {
  static ThreadPool pool("runtime", std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("blocking", 8);
  return pool;
}

} // namespace tessaly
