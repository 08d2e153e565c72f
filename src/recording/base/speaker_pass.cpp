// Running one speaker pass and queueing it behind the others.
#include "src/recording/base/speaker_pass.h"

#include "src/cloud/perf/perf.h"
#include "src/common/background_jobs.h"
#include "src/common/log.h"
#include "src/common/panic.h"

#include <system_error>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

// A pass that throws fails like one that gives an error text, so its file still goes.
Result<void, std::string> separate_catching(SpeakerPassJob &job) {
  if (!job.separate) return tl::unexpected(std::string("no speaker separation for this recording"));
  try {
    return job.separate(job.them_audio_path, job.offset_ms);
  } catch (...) {
    report_panic("speaker pass");
    return tl::unexpected(current_exception_text());
  }
}

} // namespace

void run_speaker_pass(SpeakerPassJob job) {
  const auto started = job.now();
  if (auto separated = separate_catching(job); !separated)
    logger.warn("notes: speaker separation failed, lines stay Them: {}", separated.error());
  job.separate = {}; // the diarization and its models go with it
  std::error_code ignored;
  std::filesystem::remove(job.them_audio_path, ignored);
  const auto ended = job.now();
  const auto waited = started > job.queued_at ? started - job.queued_at : PassClock::duration{};
  cloud::perf::log_perf(
      "notes_speaker_pass",
      {{"queue_wait_ms", std::chrono::duration_cast<cloud::perf::Duration>(waited)},
       {"pass_ms", std::chrono::duration_cast<cloud::perf::Duration>(ended - started)}});
  if (job.note_updated) job.note_updated(job.note_id);
}

void queue_speaker_pass(SpeakerPassJob job) {
  queue_background_job([job = std::move(job)]() mutable { run_speaker_pass(std::move(job)); });
}

} // namespace tessaly::recording
