/*
 * Hands the word report to the runtime pool and waits only up to the bound; the shared promise
 * stays valid for a report that finishes later.
 */
#include "src/dictation/controller/dictation_states.h"

#include "src/common/thread_pool.h"

#include <future>
#include <memory>

namespace tessaly::dictation {

void report_words_within(const WordCountReport &words, std::chrono::milliseconds bound) {
  if (!words.report) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  runtime_pool().spawn([report = words.report, done] {
    report();
    done->set_value();
  });
  (void)finished.wait_for(bound);
}

} // namespace tessaly::dictation
