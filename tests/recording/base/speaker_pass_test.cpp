// The speaker pass: its outcome, its ".pcm" file, the front end's reload, and the queue that
// runs the passes one at a time.
#include "src/recording/base/speaker_pass.h"

#include "src/common/background_jobs.h"
#include "src/common/panic.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>

namespace tessaly::recording {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::LogCapture;
using tessaly::testing::TempDir;

// Runs speaker pass jobs, directly or through the background queue, with a scripted separation
// step in place of the real models. The fixture supplies a job with a real audio file in a
// temporary directory and gathers the note ids that the job reports as updated. Tests then look at
// what the pass leaves behind: the removed file, the reload, the log lines and, for the queue, the
// order of the steps. The panic hook is swapped for the fixture's lifetime, so failures provoked
// on purpose stay quiet.
struct PassFixture {
  TempDir dir;
  std::vector<std::int64_t> updated;
  // Panics are reported, not logged through the default hook, while the test runs.
  PanicHook previous = set_panic_hook([](const PanicReport &) {});
  // The hook outlives the test, so the one handed back when the silent hook was installed has to
  // be restored here.
  ~PassFixture() { set_panic_hook(previous); }

  // The callback keeps a pointer to the fixture, so the fixture must outlive every job made here,
  // queued ones included.
  SpeakerPassJob job(const std::string &name) {
    SpeakerPassJob job;
    job.note_id = 41;
    job.offset_ms = 5'000;
    job.them_audio_path = dir / name;
    tessaly::testing::write_file(job.them_audio_path, std::string(3'200, '\0'));
    job.note_updated = [this](std::int64_t id) { updated.push_back(id); };
    return job;
  }
};

TEST(SpeakerPass, EveryOutcomeRemovesTheAudioAndReloadsTheNote) {
  enum class Does { Succeed, Fail, Throw, Nothing };
  struct Case {
    const char *name;
    Does does;
    const char *warning; // empty: none
  };
  const Case cases[] = {
      {"separated", Does::Succeed, ""},
      {"error text", Does::Fail, "diarization failed: too short"},
      {"throws", Does::Throw, "segmentation model crashed"},
      {"no separation bound", Does::Nothing, "no speaker separation for this recording"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    LogCapture log;
    auto job = f.job("41-1700000000000.pcm");
    // Copied now because the job is moved into the pass before the file is looked for.
    const auto path = job.them_audio_path;
    // Starts at a value no job here uses, so reading 5,000 afterwards proves that the step ran and
    // got the job's offset.
    std::int64_t seen_offset = -1;
    // In the last case the step stays unset, which the pass must report as a warning instead of
    // calling it.
    if (c.does != Does::Nothing)
      job.separate = [&, does = c.does](const std::filesystem::path &file,
                                        std::int64_t offset) -> Result<void, std::string> {
        EXPECT_EQ(file, path);
        seen_offset = offset;
        if (does == Does::Fail) return tl::unexpected(std::string("diarization failed: too short"));
        if (does == Does::Throw) throw std::runtime_error("segmentation model crashed");
        return {};
      };
    run_speaker_pass(std::move(job));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(f.updated, std::vector<std::int64_t>{41});
    if (c.does != Does::Nothing) {
      EXPECT_EQ(seen_offset, 5'000);
    }
    const std::string warning =
        std::string("notes: speaker separation failed, lines stay Them: ") + c.warning;
    // Counting by the common prefix catches a failure warning with any text, so a successful pass
    // must log none and the others exactly one.
    EXPECT_EQ(log.count("notes: speaker separation failed"), *c.warning ? 1u : 0u) << log.all();
    if (*c.warning) {
      EXPECT_TRUE(log.contains(warning)) << log.all();
    }
  }
}

TEST(SpeakerPass, ReportsItsQueueWaitAndLength) {
  PassFixture f;
  LogCapture log;
  const auto queued = PassClock::time_point{} + 10s;
  // The first reading gives the queue wait, 250 ms after queueing, and the second ends the pass 40
  // ms later. A third reading would run past the list and make at() throw.
  std::vector<PassClock::time_point> ticks{queued + 250ms, queued + 290ms};
  auto job = f.job("41-1.pcm");
  job.queued_at = queued;
  job.now = [&ticks, i = std::size_t{0}]() mutable { return ticks.at(i++); };
  job.separate = [](const std::filesystem::path &, std::int64_t) -> Result<void, std::string> {
    return {};
  };
  run_speaker_pass(std::move(job));
  EXPECT_EQ(log.texts("brevant_desktop::perf"),
            std::vector<std::string>{"perf: notes_speaker_pass queue_wait_ms=250.0 pass_ms=40.0"});

  // A clock that reads earlier than the queueing counts no wait.
  LogCapture again;
  // This clock stands still one second before the queueing, so the wait of -1,000 ms is reported
  // as 0 and the pass length is 0 too. No separation step is set, so the line is logged even when
  // there is nothing to run.
  auto early = f.job("41-2.pcm");
  early.queued_at = queued;
  early.now = [queued] { return queued - 1s; };
  run_speaker_pass(std::move(early));
  EXPECT_EQ(again.texts("brevant_desktop::perf"),
            std::vector<std::string>{"perf: notes_speaker_pass queue_wait_ms=0.0 pass_ms=0.0"});
}

// The first pass is held inside its step while the second is already queued. It then throws, and
// the second must still run, but only after the first is out.
TEST(SpeakerPass, QueuedPassesRunOneAtATimeAndAThrowDoesNotStopTheQueue) {
  PassFixture f;
  std::mutex mutex;
  std::vector<std::string> steps;
  int running = 0;
  int most_running = 0;
  std::promise<void> first_started;
  std::promise<void> release_first;
  auto record = [&](const std::string &step, int change) {
    std::lock_guard lock(mutex);
    steps.push_back(step);
    running += change;
    most_running = std::max(most_running, running);
  };

  auto first = f.job("1-1.pcm");
  // A shared future can be copied, which keeps the lambda copyable; capturing a plain future would
  // make it move-only.
  first.separate = [&, released = release_first.get_future().share()](
                       const std::filesystem::path &, std::int64_t) -> Result<void, std::string> {
    record("first in", 1);
    first_started.set_value();
    released.wait();
    record("first out", -1);
    throw std::runtime_error("the first pass broke");
  };
  auto second = f.job("2-1.pcm");
  second.separate = [&](const std::filesystem::path &, std::int64_t) -> Result<void, std::string> {
    record("second in", 1);
    record("second out", -1);
    return {};
  };
  const auto first_file = first.them_audio_path;
  const auto second_file = second.them_audio_path;

  queue_speaker_pass(std::move(first));
  queue_speaker_pass(std::move(second));
  // From here until the release the first pass is known to be inside its step, so any step of the
  // second recorded by now would mean an overlap.
  first_started.get_future().wait();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(steps, std::vector<std::string>{"first in"});
  }
  release_first.set_value();
  // Once the background jobs are done nothing else touches the steps, the counters or the updated
  // ids, so they are read below without the mutex.
  wait_for_background_jobs().wait();

  EXPECT_EQ(steps, (std::vector<std::string>{"first in", "first out", "second in", "second out"}));
  EXPECT_EQ(most_running, 1);
  EXPECT_FALSE(std::filesystem::exists(first_file));
  EXPECT_FALSE(std::filesystem::exists(second_file));
  EXPECT_EQ(f.updated, (std::vector<std::int64_t>{41, 41}));
}

} // namespace
} // namespace tessaly::recording
