// How a whole note's uncleaned lines are cut into batches of about 90 seconds, which batch the
// live cleanup sends during a recording, and which clean lines go with each as context.
#include "src/finishing/cleanup/batches.h"

#include <gtest/gtest.h>

namespace tessaly::finishing::cleanup {
namespace {

CleanupLine line(std::int64_t id, std::int64_t length_ms, std::optional<std::string> clean = {},
                 std::string stream = "mic") {
  return {.stream = std::move(stream),
          .text = "heard " + std::to_string(id),
          .clean = std::move(clean),
          .id = id,
          .start_ms = id * 1'000'000,
          .end_ms = id * 1'000'000 + length_ms,
          .attempts = 0};
}

TEST(PlanCleanupBatches, RunsOfNinetySecondsOfUncleanedSpeech) {
  std::vector<CleanupLine> lines;
  for (int i = 0; i < 200; ++i)
    lines.push_back(line(i, 1'000));
  const auto batches = plan_cleanup_batches(lines);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].items.size(), 90u);
  EXPECT_EQ(batches[1].items.size(), 90u);
  EXPECT_EQ(batches[2].items.size(), 20u);
  EXPECT_EQ(batches[1].items[0].id, 90);
  EXPECT_EQ(batches[0].context, "");

  // A clean line between two uncleaned ones stays out without splitting the batch, and only the
  // lines before a batch make its context.
  const std::vector<CleanupLine> mixed = {line(1, 1'000, "One."), line(2, 1'000),
                                          line(3, 1'000, "Three."), line(4, 1'000)};
  const auto one = plan_cleanup_batches(mixed);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].items.size(), 2u);
  EXPECT_EQ(one[0].items[1].id, 4);
  EXPECT_EQ(one[0].items[1].text, "heard 4");
  EXPECT_EQ(one[0].context, "mic: One.");

  EXPECT_TRUE(plan_cleanup_batches(std::vector<CleanupLine>{line(1, 5, "x")}).empty());
}

CleanupLine taken(CleanupLine line, std::uint8_t attempts) {
  line.attempts = attempts;
  return line;
}

TEST(TakeLiveBatch, IsDueAtNinetySecondsOfSpeechNeverSentOrWhenFinishing) {
  const std::vector<CleanupLine> short_of_it = {line(1, 60'000), line(2, 29'999)};
  const std::vector<CleanupLine> enough = {line(1, 60'000), line(2, 29'999), line(3, 1)};
  // Lines taken once come along but no longer count; lines taken twice or clean stay out.
  const std::vector<CleanupLine> retaken = {taken(line(1, 200'000), 1), taken(line(2, 5), 2),
                                            line(3, 9'000, "Three."), line(4, 1'000)};
  struct Case {
    const char *what;
    const std::vector<CleanupLine> &lines;
    bool local_only, finishing;
    std::vector<std::int64_t> ids; // empty: no batch
  } cases[] = {
      {"89,999 ms never sent", short_of_it, false, false, {}},
      {"90,000 ms never sent", enough, false, false, {1, 2, 3}},
      {"finishing, any length", short_of_it, false, true, {1, 2}},
      {"local only", enough, true, true, {}},
      {"only speech sent before", retaken, false, false, {}},
      {"finishing takes the line sent once", retaken, false, true, {1, 4}},
  };
  for (const auto &c : cases) {
    const auto batch = take_live_batch(c.lines, c.local_only, c.finishing);
    std::vector<std::int64_t> ids;
    if (batch)
      for (const auto &item : batch->items)
        ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(batch.has_value(), !c.ids.empty()) << c.what;
  }
  // The context is over the whole list, the clean line after the batch's first one included.
  EXPECT_EQ(take_live_batch(retaken, false, true)->context, "mic: Three.");
  EXPECT_FALSE(take_live_batch({}, false, true));
}

TEST(CleanupContext, ReachesBackOverAboutAMinuteOfCleanSpeech) {
  const std::vector<CleanupLine> lines = {line(1, 10'000, "Oldest."), line(2, 20'000, "A."),
                                          line(3, 30'000, "B.", "system"), line(4, 5'000),
                                          line(5, 15'000, "C.")};
  EXPECT_EQ(cleanup_context(lines), "mic: A.\nsystem: B.\nmic: C.");
  EXPECT_EQ(cleanup_context(std::vector<CleanupLine>{line(1, 120'000, "Long.")}), "mic: Long.");
  EXPECT_EQ(cleanup_context(std::vector<CleanupLine>{line(1, 5)}), "");
}

} // namespace
} // namespace tessaly::finishing::cleanup
