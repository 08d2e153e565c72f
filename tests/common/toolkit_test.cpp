/*
 * Runs the shared threading and process-wide helpers on real threads: channels, one-permit
 * notifications, fill-once cells, pools, timers, the state registry, the background job queue and
 * the launch clock. What another thread produces comes back through a join, a notification, a
 * future or an atomic before it is checked. Tests that replace the panic hook or the log sink,
 * which are global, keep the previous one and put it back before they check what was collected.
 */
#include "src/common/background_jobs.h"
#include "src/common/channel.h"
#include "src/common/launch_instant.h"
#include "src/common/log.h"
#include "src/common/notification.h"
#include "src/common/once_cell.h"
#include "src/common/panic.h"
#include "src/common/state_registry.h"
#include "src/common/thread_pool.h"
#include "src/common/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

struct CapturingSink : LogSink {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Stores the finished text instead of the record, so a test can search the line as it would be
  // printed.
  void write(const LogRecord &record) override {
    std::lock_guard lock(mutex);
    lines.push_back(format_log_line(record, false));
  }
  // Copies under the lock, so the caller can index the lines without holding the mutex.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(Channel, DeliversInOrderFromManySendersAndClosesWithTheLast) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    // The init-capture gives each thread its own Sender, which keeps the channel open until that
    // thread has ended.
    senders.emplace_back([tx = tx, s] {
      for (int i = 0; i < 100; ++i)
        tx.send(s * 1000 + i);
    });
  }
  tx = Sender<int>(); // drop ours: the channel closes when the threads' copies go
  // Nothing is received until the 400 sends are over, so send() must not wait for a reader, and
  // closing must not discard queued values.
  for (auto &t : senders)
    t.join();

  // Starts below 0, because the first value of each sender has i = 0 and must still count as
  // greater.
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto value = rx.recv()) {
    // Undoes the sender's packing: 2037 is item 37 of sender 2.
    const int s = *value / 1000, i = *value % 1000;
    EXPECT_GT(i, last[s]) << "values of one sender arrive in order";
    last[s] = i;
    ++count;
  }
  EXPECT_EQ(count, 400);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, ReceiveTimesOutAndSendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_FALSE(rx.recv_for(10ms).has_value());
  // Tells the two empty results apart: the sender is still alive, so the receive above ended by
  // its time-out and not by a close.
  EXPECT_FALSE(rx.closed());
  EXPECT_TRUE(tx.send("a"));
  EXPECT_EQ(rx.try_recv().value(), "a");
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST(Channel, CloseWakesAWaitingReceiver) {
  auto [tx, rx] = make_channel<int>();
  // The delay lets recv() start waiting first. close() on a copy ends the channel for the original
  // sender too, which the last send checks.
  std::thread closer([tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.close();
  });
  EXPECT_FALSE(rx.recv().has_value());
  closer.join();
  EXPECT_FALSE(tx.send(1));
}

TEST(Notification, KeepsOnePermitOnly) {
  Notification n;
  n.notify();
  n.notify();
  EXPECT_TRUE(n.wait_for(0ms));
  EXPECT_FALSE(n.wait_for(5ms)) << "a second notify() before a wait adds no permit";
  std::thread later([&] { n.notify(); });
  // Passes whichever thread is first, as a notify() that comes before the wait leaves its permit
  // behind.
  n.wait();
  later.join();
}

TEST(OnceCell, FillsOnceForRacingCallers) {
  OnceCell<int> cell;
  std::atomic<int> builds = 0;
  std::vector<std::thread> threads;
  std::vector<const int *> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &cell.get_or_init([&] {
        ++builds;
        // Keeps the first build running long enough for other threads to arrive while the cell is
        // still being filled.
        std::this_thread::sleep_for(5ms);
        return 42;
      });
    });
  }
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(builds, 1);
  // Equal addresses show that the callers share the one stored value, not equal copies.
  for (const int *p : seen)
    EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(*cell.get(), 42);
}

TEST(ThreadPool, ResultsAndExceptionsReachTheFuture) {
  ThreadPool pool("test", 3);
  auto value = pool.submit([] { return std::this_thread::get_id(); });
  EXPECT_NE(value.get(), std::this_thread::get_id());
  auto failing = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

// The waiting thread gets the work's value, or its failure as an error: an exception's own text,
// else the caller's words; the work runs on a thread of the blocking pool.
TEST(ThreadPool, RunBlockingBringsTheValueOrTheFailureBack) {
  const auto caller = std::this_thread::get_id();
  const Result<std::thread::id> ran = run_blocking([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(ran.has_value());
  EXPECT_NE(*ran, caller);

  int touched = 0;
  // Capturing a local by reference works because run_blocking returns only after the work has run.
  EXPECT_TRUE(run_blocking([&touched] { touched = 7; }).has_value());
  EXPECT_EQ(touched, 7);

  const Result<int> thrown = run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message, "disk gone");

  // An int carries no text of its own, so the message comes from the second argument.
  const Status odd = run_blocking([] { throw 3; }, "the probe failed");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message, "the probe failed");
}

TEST(ThreadPool, ASpawnedTaskThatThrowsIsReportedAsAPanicOfThePool) {
  std::mutex mutex;
  std::vector<PanicReport> reports;
  Notification reported;
  auto previous = set_panic_hook([&](const PanicReport &report) {
    std::lock_guard lock(mutex);
    reports.push_back(report);
    reported.notify();
  });
  {
    // The inner block ends the pool while the hook and the locals it captures are still in place.
    ThreadPool pool("worker-pool", 1);
    pool.spawn([] { throw std::runtime_error("task failed"); });
    ASSERT_TRUE(reported.wait_for(2s));
  }
  set_panic_hook(previous);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].where, "worker-pool");
  EXPECT_EQ(reports[0].message, "task failed");
}

TEST(Timer, OnceRunsOnceAndCancelStopsARepeatingTimer) {
  std::atomic<int> once_runs = 0, repeats = 0;
  Notification fired;
  Timer once = Timer::once("once", 1ms, [&] {
    ++once_runs;
    fired.notify();
  });
  ASSERT_TRUE(fired.wait_for(2s));
  Timer repeating = Timer::every("every", 1ms, [&] { ++repeats; });
  while (repeats < 3)
    std::this_thread::yield();
  repeating.cancel();
  // Read straight after cancel(), so a callback that outlived cancel() would raise the count and
  // fail the comparison.
  const int after_cancel = repeats;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(repeats, after_cancel);
  EXPECT_EQ(once_runs, 1);

  std::atomic<bool> ran = false;
  {
    Timer never = Timer::once("never", 1h, [&] { ran = true; });
  } // destruction cancels
  EXPECT_FALSE(ran);
}

TEST(StateRegistry, OneInstancePerTypeReachedByType) {
  struct NotesStoreLike {
    int value = 1;
  };
  struct Other {};
  StateRegistry registry;
  EXPECT_EQ(registry.try_state<NotesStoreLike>(), nullptr);
  EXPECT_THROW(registry.state<NotesStoreLike>(), std::logic_error);
  EXPECT_TRUE(registry.emplace<NotesStoreLike>(NotesStoreLike{7}));
  EXPECT_FALSE(registry.emplace<NotesStoreLike>(NotesStoreLike{8})) << "the first one stays";
  EXPECT_EQ(registry.state<NotesStoreLike>().value, 7);
  EXPECT_EQ(registry.try_state<Other>(), nullptr);
}

TEST(BackgroundJobs, RunOneAtATimeInOrderAndSurviveAFailingJob) {
  auto sink = std::make_shared<CapturingSink>();
  auto previous = set_log_sink(sink);
  // Needs no lock as long as jobs never overlap, which is the property under test.
  std::vector<int> order;
  std::atomic<int> running = 0, overlap = 0;
  for (int i = 0; i < 5; ++i) {
    queue_background_job([&, i] {
      if (++running > 1) ++overlap;
      std::this_thread::sleep_for(2ms);
      order.push_back(i);
      --running;
      // Thrown after the decrement, so the failed job does not count as running when job 2 starts.
      if (i == 1) throw std::runtime_error("speaker pass failed");
    });
  }
  // Must come before the sink is restored and the captured locals go away: the jobs use both.
  wait_for_background_jobs().get();
  set_log_sink(previous);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(overlap, 0);
  const auto lines = sink->snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN "), std::string::npos);
  EXPECT_NE(lines[0].find("background: a job failed: speaker pass failed"), std::string::npos);
}

TEST(LaunchInstant, SameForEveryThreadAndNeverDecreasing) {
  std::chrono::steady_clock::time_point other;
  std::thread t([&] { other = launch_instant(); });
  t.join();
  EXPECT_EQ(other, launch_instant());
  const auto first = ms_since_launch();
  EXPECT_GE(ms_since_launch(), first);
}

} // namespace
} // namespace tessaly
