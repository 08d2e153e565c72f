// The vocabulary format, including its skipped lines, and word grouping with times.
#include "src/recognition/decode/tokens.h"

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::recognition {
namespace {

// UTF-8 for U+2581, the mark that opens a word inside a token. The loader turns it into a plain
// space, so the line "▁b 2" is expected back as " b" under id 2.
const std::string kMarker = "\xE2\x96\x81";

// EXPECT is used because a gtest ASSERT cannot return from a function that has a result. On a
// failed parse the test is marked as failed and goes on with an empty Vocabulary instead of
// dereferencing an error.
Vocabulary parse(std::string_view text) {
  auto vocab = parse_vocab(text, "vocab.txt");
  EXPECT_TRUE(vocab) << vocab.error().detail;
  return vocab ? *vocab : Vocabulary{};
}

TEST(LoadVocab, ReadsTokensByIdWithMarkersAsSpaces) {
  testing::TempDir dir;
  testing::write_file(dir / "vocab.txt", "a 0\n" + kMarker + "b 2\n");
  testing::LogCapture log;
  auto vocab = load_vocab(dir / "vocab.txt");
  ASSERT_TRUE(vocab);
  // The table is indexed by id: the ids 0 and 2 give three entries, and the unused id 1 holds an
  // empty string. The log line below counts these three entries, not the two lines read.
  EXPECT_EQ(vocab->tokens, (std::vector<std::string>{"a", "", " b"}));
  EXPECT_FALSE(vocab->blank_id);
  EXPECT_EQ(log.messages(LogLevel::Info),
            std::vector<std::string>{"Loaded 3 vocab tokens from " + (dir / "vocab.txt").string()});
}

TEST(LoadVocab, LineForms) {
  struct Case {
    std::string line;
    std::optional<std::size_t> id; // none: skipped
  };
  // The rows fit a split at single spaces, with the token in the first field and the id in the
  // second. "x  7" therefore has an empty id and " x 7" has "x" for one, while "x 7 9" ignores its
  // third field. White space at the line's end is dropped, a leading plus is allowed, and
  // 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const std::vector<Case> cases = {
      {"x 07", 7},
      {"x +7", 7},
      {"x -7", std::nullopt},
      {"x 7a", std::nullopt},
      {"x", std::nullopt},
      {"x  7", std::nullopt},
      {"x 7 9", 7},
      {"x 7\r", 7},
      {"x 7\t ", 7},
      {"x +", std::nullopt},
      {"x 18446744073709551616", std::nullopt},
      {" x 7", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const auto vocab = parse(c.line + "\n");
    if (c.id) {
      // Id 7 needs eight entries. ASSERT stops here on a wrong size, so the index on the next line
      // stays in range.
      ASSERT_EQ(vocab.tokens.size(), *c.id + 1);
      EXPECT_EQ(vocab.tokens[*c.id], "x");
    } else {
      // A skipped line leaves the same table as an empty file: one empty entry for id 0.
      EXPECT_EQ(vocab.tokens, std::vector<std::string>{""});
    }
  }
}

TEST(LoadVocab, EmptyFileCrlfAndRepeatedBlank) {
  EXPECT_EQ(parse("").tokens, std::vector<std::string>{""});
  EXPECT_FALSE(parse("").blank_id);

  const auto crlf = parse("a 3\r\nb 1\r\n");
  EXPECT_EQ(crlf.tokens, (std::vector<std::string>{"", "b", "", "a"}));

  const auto blanks = parse("<blk> 5\nz 1\n<blk> 9\nq 1\n");
  // The last <blk> line decides blank_id, but the entry at 5 keeps its text as well.
  EXPECT_EQ(blanks.blank_id, 9u);
  EXPECT_EQ(blanks.tokens[5], "<blk>");
  EXPECT_EQ(blanks.tokens[9], "<blk>");
  EXPECT_EQ(blanks.tokens[1], "q"); // a later line with the same id wins
}

TEST(LoadVocab, UnreadableFilesAndAbsurdIdsAreErrors) {
  testing::TempDir dir;
  auto missing = load_vocab(dir / "vocab.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, engine::TranscribeErrorKind::Io);
  EXPECT_EQ(engine::format_transcribe_error(missing.error()), "No such file or directory");

  // The bytes FF and FE cannot occur in UTF-8, so the whole file is refused, unlike a malformed
  // line, which is skipped.
  testing::write_file(dir / "bad.txt", "a 0\n\xff\xfe 1\n");
  auto bad = load_vocab(dir / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, engine::TranscribeErrorKind::Io);

  // An id far beyond the file's size would make a table of billions of empty entries.
  auto huge = parse_vocab("a 0\nb 4000000000\n", "vocab.txt");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, engine::TranscribeErrorKind::Io);
  EXPECT_NE(huge.error().detail.find("4000000000"), std::string::npos);
  // A real vocabulary with gaps still loads.
  EXPECT_TRUE(parse_vocab("a 0\n<blk> 8192\n", "vocab.txt"));
}

TEST(TimedTokens, EndsAtTheNextTokenOrFiftyMillisecondsOn) {
  const std::vector<std::string> texts = {" a", "b", " "};
  const std::vector<float> times = {0.0f, 0.08f, 0.16f};
  const auto tokens = timed_tokens(texts, times);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_FLOAT_EQ(tokens[0].end, 0.08f);
  EXPECT_FLOAT_EQ(tokens[1].end, 0.16f);
  // No token follows the last one, so its end is its own start plus 0.05: 0.16 + 0.05 = 0.21.
  EXPECT_FLOAT_EQ(tokens[2].end, 0.21f);
  EXPECT_FALSE(tokens[0].is_blank);
  EXPECT_TRUE(tokens[2].is_blank);
  // Three texts with two times give two tokens: the shorter list sets the count.
  EXPECT_EQ(timed_tokens(texts, std::vector<float>{0.0f, 0.1f}).size(), 2u);
}

TEST(GroupWords, JoinsTokensIntoWordsAndSkipsBlanks) {
  const std::vector<std::string> texts = {" hel", "lo",          "\xE3\x80\x80", " wor",
                                          "ld",   kMarker + "x", kMarker};
  const std::vector<float> times = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  const auto tokens = timed_tokens(texts, times);
  EXPECT_TRUE(tokens[2].is_blank);  // U+3000 is white space
  EXPECT_FALSE(tokens[6].is_blank); // the marker is not
  const auto words = group_words(tokens);
  ASSERT_EQ(words.size(), 3u); // the marker alone forms an empty word, which is dropped
  EXPECT_EQ(words[0].text, "hello");
  EXPECT_FLOAT_EQ(words[0].start, 0.0f);
  // "lo" ends where the blank after it starts, at 0.2. The blank bounds the word's time but is not
  // among its tokens.
  EXPECT_FLOAT_EQ(words[0].end, 0.2f);
  EXPECT_EQ(words[0].tokens.size(), 2u);
  EXPECT_EQ(words[1].text, "world");
  EXPECT_FLOAT_EQ(words[1].start, 0.3f);
  EXPECT_FLOAT_EQ(words[1].end, 0.5f);
  EXPECT_EQ(words[2].text, "x");
}

} // namespace
} // namespace tessaly::recognition
