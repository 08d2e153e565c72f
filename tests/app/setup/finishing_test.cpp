// A kept short note's notes are written through the loopback cloud, and only once the speaker
// pass queued before it has run.
#include "src/app/setup/finishing.h"

#include "src/common/background_jobs.h"
#include "tests/finishing/finalize/fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tessaly::app {
namespace {

using notes_finalize::testing::answer;
using notes_finalize::testing::generated_reply;

struct KeptNote : notes_finalize::testing::FinishingFixture {};

TEST_F(KeptNote, IsWrittenAfterTheJobsQueuedBeforeIt) {
  const auto note = cloud_note(20);
  // The task may outlive this test's fixture by a few instructions: it reaches only shared
  // state.
  auto updates = std::make_shared<std::atomic<int>>(0);
  finisher->emit = [updates](std::string_view event, std::int64_t) {
    if (event == "note_updated") ++*updates;
  };
  cloud.reply("POST", "/v1/notes/finalize", answer(generated_reply("writer-2")));
  std::promise<void> release;
  std::promise<void> pass_started;
  // Stands for the note's speaker pass, still running.
  queue_background_job([&, released = release.get_future()]() mutable {
    pass_started.set_value();
    released.wait();
  });
  pass_started.get_future().wait();

  spawn_kept_note_finalize(finisher, note);
  EXPECT_TRUE(cloud.requests_to("/v1/notes/finalize").empty());
  EXPECT_EQ(updates->load(), 0);
  release.set_value();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The run's last step tells the front end a second time.
  while (updates->load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(cloud.requests_to("/v1/notes/finalize").size(), 1u);
  EXPECT_EQ(
      value<std::string>("SELECT model FROM note_outputs WHERE note_id = " + std::to_string(note)),
      "writer-2");
}

} // namespace
} // namespace tessaly::app
