/*
 * Jobs go through one channel to a single detached thread, both created on first use, and waiting
 * is itself a job: a marker queued behind the earlier work fulfils a promise when its turn comes.
 */
#include "src/common/background_jobs.h"

#include "src/common/channel.h"
#include "src/common/log.h"
#include "src/common/once_cell.h"
#include "src/common/panic.h"

#include <thread>

namespace tessaly {
namespace {

constexpr Logger logger{"brevant_desktop::background"};

void run_background_jobs(Receiver<BackgroundJob> receiver) {
  while (auto job = receiver.recv()) {
    // Caught per job, because an exception leaving the thread's function would call std::terminate
    // and end the whole process.
    try {
      (*job)();
    } catch (...) {
      logger.warn("background: a job failed: {}", current_exception_text());
    }
  }
}

// The runner lives for the rest of the process, like the queue's sending end held here.
OnceCell<Sender<BackgroundJob>> background_jobs;

const Sender<BackgroundJob> &jobs_sender() {
  return background_jobs.get_or_init([] {
    auto [sender, receiver] = make_channel<BackgroundJob>();
    std::thread(run_background_jobs, std::move(receiver)).detach();
    return sender;
  });
}

} // namespace

void queue_background_job(BackgroundJob job) {
  jobs_sender().send(std::move(job));
}

std::future<void> wait_for_background_jobs() {
  auto signal = std::make_shared<std::promise<void>>();
  std::future<void> done = signal->get_future();
  queue_background_job([signal] { signal->set_value(); });
  return done;
}

} // namespace tessaly
