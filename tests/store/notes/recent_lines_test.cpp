// The walk over a note's latest lines for live answers: the window, the byte budget, a newest
// line longer than the budget, the resume markers and the speaker labels.
#include "src/store/notes/recent_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::store {
namespace {

TEST(RecentLinesForAnswer, WalksBackWithinTheWindowAndTheBudget) {
  using Line = NoteSegment;
  auto line = [](std::int64_t start, std::int64_t end, std::string text,
                 std::string stream = "system") {
    return Line{.id = start,
                .stream = std::move(stream),
                .start_ms = start,
                .end_ms = end,
                .text = std::move(text),
                .speaker = {},
                .name = {},
                .suggestion = {}};
  };
  auto walk = [](const std::vector<Line> &lines, std::int64_t since, std::int64_t until) {
    std::vector<std::string> texts;
    auto recent = recent_lines_for_answer(lines, since, until);
    while (auto item = recent.next())
      texts.push_back((*item)["text"].get<std::string>().substr(0, 12));
    EXPECT_FALSE(recent.next());
    return texts;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(walk({line(0, 1, std::string(200, 'c')), line(1, 2, std::string(1000, 'b')),
                  line(2, 3, std::string(3000, 'a'))},
                 0, 10),
            (Texts{std::string(12, 'a'), std::string(12, 'b')}));
  // A newest line longer than the whole budget still gives context: its latest 4096 bytes,
  // cut on a character's first byte, and nothing older.
  {
    const std::vector<Line> long_newest = {
        line(0, 1, "short"), line(1, 2, std::string(904, 'a') + std::string(4096, 'b'))};
    auto recent = recent_lines_for_answer(long_newest, 0, 10);
    auto item = recent.next();
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["text"], std::string(4096, 'b'));
    EXPECT_FALSE(recent.next());
    std::string accented;
    for (int i = 0; i < 2049; ++i)
      accented += "\u00e9";
    const std::vector<Line> wide = {line(0, 1, accented + "x")};
    auto cut = recent_lines_for_answer(wide, 0, 10).next();
    ASSERT_TRUE(cut);
    const auto text = (*cut)["text"].get<std::string>();
    EXPECT_EQ(text.size(), 4095u);
    EXPECT_TRUE(text.starts_with("\u00e9") && text.ends_with("\u00e9x"));
  }
  EXPECT_EQ(walk({line(1, 2, std::string(4096, 'a'))}, 0, 10), Texts{std::string(12, 'a')});
  EXPECT_EQ(walk({line(0, 100, "ends at since"), line(200, 300, "starts at until"),
                  line(300, 400, "after")},
                 100, 200),
            Texts{"starts at un"});
  EXPECT_EQ(walk({line(0, 1, "[Resumed] go on"), line(1, 2, "[Resumed]")}, 0, 10),
            Texts{"[Resumed] go"});
  EXPECT_EQ(walk({}, 0, 10), Texts{});

  const std::vector<Line> mine = {line(0, 1, "mine", "mic")};
  auto recent = recent_lines_for_answer(mine, 0, 10);
  EXPECT_EQ(recent.next()->dump(), R"({"speaker":"You","text":"mine"})");
}

} // namespace
} // namespace tessaly::store
