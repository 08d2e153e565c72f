// The background job runner: one thread, started by the first queued job, that runs jobs one
// at a time in the order queued. It keeps heavy work (the speaker passes of stopped recordings)
// from running two at once, and lets a caller wait until everything queued before it has run.
#pragma once

#include "src/common/unique_function.h"

#include <future>

namespace tessaly {

using BackgroundJob = UniqueFunction<void()>;

// Returns at once; the job runs later on the runner thread. A job that throws is logged as a
// warning and the runner goes on with the next one.
void queue_background_job(BackgroundJob job);

// Ready once every job queued before this call has run.
std::future<void> wait_for_background_jobs();

} // namespace tessaly
