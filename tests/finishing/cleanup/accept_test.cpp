// Which tidied lines replace what was heard, and the repairs they get, on the cases people's
// transcripts produce.
#include "src/finishing/cleanup/accept.h"

#include <gtest/gtest.h>

namespace tessaly::finishing::cleanup {
namespace {

// Builds the heard lines from stream and text pairs, numbering them from 1 in the order given, so
// a test can name a line by its position. Every line gets the same times, which leaves order and
// stream as what sets neighbours apart.
std::vector<CleanupLine> heard(std::vector<std::pair<std::string, std::string>> texts) {
  std::vector<CleanupLine> lines;
  std::int64_t id = 1;
  for (auto &[stream, text] : texts)
    lines.push_back({.stream = stream,
                     .text = text,
                     .clean = {},
                     .id = id++,
                     .start_ms = 0,
                     .end_ms = 1,
                     .attempts = 0});
  return lines;
}

// Offers one tidied text for line `id`, by default the first, so later lines act only as what
// follows it. A refused text gives nullopt; an accepted one comes back with its repairs made.
std::optional<std::string> accepted(const std::vector<CleanupLine> &lines, std::string cleaned,
                                    std::int64_t id = 1) {
  const std::vector<CleanedLine> reply = {{id, std::move(cleaned)}};
  auto out = accept_cleaned_lines(lines, reply);
  if (out.empty()) return std::nullopt;
  return out[0].text;
}

TEST(AcceptCleanedLines, ChecksThatTheLineIsStillWhatWasSaid) {
  struct Case {
    std::string heard, cleaned;
    std::optional<std::string> result;
  };
  // The first four rows pin both length limits, inclusive, on a heard text of 10 characters: 15
  // passes and 16 fails, 5 passes and 4 fails. The next three do so for shared words: two of four
  // or one of two is enough, one of four is not.
  const std::vector<Case> cases = {
      {"abcde fghi", "abcde fghij abc", "abcde fghij abc"}, // 15 of 10 characters
      {"abcde fghi", "abcde fghij abcd", std::nullopt},     // 16
      {"abcde fghi", "abcde", "abcde"},                     // 5
      {"abcd efghi", "abcd", std::nullopt},                 // 4
      {"one two three four", "one two five six", "one two five six"},
      {"one two three four", "one five six seven", std::nullopt},
      {"one two", "one nine", "one nine"},
      {"and then we went", "Then we went.", std::nullopt},
      {"and then we went", "And then we went.", "and then we went."},
      {"lets meet on mundy then ok", "lets meet on Monday then ok.",
       "lets meet on Monday then ok."},
      {"lets meet next week ok then", "lets meet next Monday ok then", std::nullopt},
      {"see you friday then", "See you Friday then.", "see you Friday then."},
      {"see you friday then", "See you Saturday then.", std::nullopt},
      {"i think so", "I think so.", "I think so."},
      {"it works", "It works...", "it works..."},
      {"yes — — no", "yes — — no", "yes — no"},
      {"a——b", "a——b", "a—b"},
      {"東京——大阪", "東京——大阪", "東京——大阪"},
      {"um so erm yes", "So yes.", "So yes."}, // the heard first word is "um"
  };
  for (const auto &c : cases)
    EXPECT_EQ(accepted(heard({{"mic", c.heard}}), c.cleaned), c.result) << c.heard;
  EXPECT_EQ(accepted(heard({{"mic", "hello there"}}), "Hello there.", 7), std::nullopt);
}

TEST(AcceptCleanedLines, RepairsWhatTheNextLineExplains) {
  // "go with" opens the next line and was not heard in this one, so it is cut from the end.
  EXPECT_EQ(accepted(heard({{"mic", "so we decided to"}, {"mic", "go with the blue one"}}),
                     "So we decided to go with"),
            "so we decided to");
  // Here the same two words were heard in both lines, so they stay.
  EXPECT_EQ(accepted(heard({{"mic", "so we decided to go with"}, {"mic", "go with the blue one"}}),
                     "So we decided to go with"),
            "so we decided to go with");
  // The other stream's line in between is passed over.
  EXPECT_EQ(accepted(heard({{"mic", "and then we"}, {"system", "Right."}, {"mic", "went home"}}),
                     "And then we."),
            "and then we");
  // This full stop was already in the heard text, so the lowercase line after it does not remove
  // it.
  EXPECT_EQ(accepted(heard({{"mic", "it works."}, {"mic", "then we left"}}), "It works."),
            "it works.");
  // The last line keeps its full stop; its capital is still undone.
  EXPECT_EQ(accepted(heard({{"mic", "and then we"}}), "And then we."), "and then we.");
}

} // namespace
} // namespace tessaly::finishing::cleanup
