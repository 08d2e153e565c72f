// A kept short note's notes are written through the loopback cloud, only once the speaker pass
// queued before it has run, and the to-do focus is refreshed after them.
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

using finishing::testing::answer;
using finishing::testing::generated_reply;

struct KeptNote : finishing::testing::FinishingFixture {};

TEST_F(KeptNote, IsWrittenAfterTheJobsQueuedBeforeIt) {
  const auto note = cloud_note(20);
  // The task may outlive this test's fixture by a few instructions: it reaches only shared
  // state.
  auto updates = std::make_shared<std::atomic<int>>(0);
  finisher->emit = [updates](std::string_view event, std::int64_t) {
    if (event == "note_updated") ++*updates;
  };
  auto focus_refreshed = std::make_shared<std::atomic<int>>(0);
  finisher->announce = [focus_refreshed](std::string_view event) {
    if (event == "todo_suggestions_changed") ++*focus_refreshed;
  };
  // The note's one to-do is the user's own, so the focus pass has something to send.
  std::string reply = generated_reply("writer-2");
  reply.replace(reply.find("\"owner\":\"Dana\""), 14, "\"owner\":\"me\"");
  cloud.reply("POST", "/v1/notes/finalize", answer(reply));
  cloud.reply("POST", "/v1/notes/ask", answer(R"({"focus":[]})"));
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
  // The focus pass comes last, after the run has told the front end a second time.
  while (focus_refreshed->load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(updates->load(), 2);
  EXPECT_EQ(cloud.requests_to("/v1/notes/finalize").size(), 1u);
  const auto asked = cloud.requests_to("/v1/notes/ask");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].body.starts_with(R"({"focus":true,)")) << asked[0].body;
  EXPECT_EQ(
      value<std::string>("SELECT model FROM note_outputs WHERE note_id = " + std::to_string(note)),
      "writer-2");
}

} // namespace
} // namespace tessaly::app
