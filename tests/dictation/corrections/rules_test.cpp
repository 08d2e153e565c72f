// The rules of learning corrections as tables: which edit of a paste is a candidate, which
// candidate is worth a question with and without a word list, the entry it proposes, the
// trimming of its words and the word list's reading.
#include "src/dictation/corrections/rules.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly::dictation::corrections {
namespace {

TEST(CorrectionRules, AnEditOfOneToThreePastedWordsIsACandidate) {
  struct Case {
    const char *before, *pasted, *after, *current;
    std::optional<Candidate> expected;
  };
  const std::vector<Case> cases = {
      {"Note: ", "we use open ai daily", "", "Note: we use OpenAI daily", {{"open ai", "OpenAI"}}},
      {"", "call me at nine", "", "call me at 9", {{"nine", "9"}}},
      {"", "I met Jon, yesterday.", "", "I met John, yesterday.", {{"Jon", "John"}}},
      {"", "send it to jon", " ok", "send it to Jon Smith ok", {{"jon", "Jon Smith"}}},
      {"", "ask jon about it", "", "ask Jon Smith about it", {{"jon", "Jon Smith"}}},
      {"", "the cat sat", "", "the dog ran", {{"cat sat", "dog ran"}}},
      // Four changed words, words only added at the end, nothing changed.
      {"", "one two three four five", "", "a b c d five", std::nullopt},
      {"", "meet at noon", "", "meet at noon today", std::nullopt},
      {"", "meet at noon", "", "meet at noon", std::nullopt},
      // The last pasted word replaced by four.
      {"", "meet at noon", "", "meet at a quarter past twelve", std::nullopt},
      // The text before or after the paste was edited too.
      {"Hello. ", "see open ai", "", "Hi. see OpenAI", std::nullopt},
      {"", "see open ai", " Bye.", "see OpenAI Bye!", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.current);
    const std::string start = std::string(c.before) + c.pasted + c.after;
    const std::size_t from = std::string_view(c.before).size();
    EXPECT_EQ(compare_edit(start, from, from + std::string_view(c.pasted).size(), c.current),
              c.expected);
  }
}

TEST(CorrectionRules, AQuestionIsWorthItForFormsRecognitionKeepsGettingWrong) {
  const std::optional<WordSet> none;
  const std::optional<WordSet> list = WordSet{"i", "met", "walk", "run", "phone", "cat"};
  const std::optional<WordSet> empty = WordSet{};
  struct Case {
    const char *heard, *written;
    const std::optional<WordSet> *words;
    bool ask;
  };
  const std::vector<Case> cases = {
      {"open ai", "OpenAI", &none, true},  // a capital inside
      {"nine", "9", &none, true},          // a digit
      {"Jon", "John", &none, false},       // only a first capital, no list
      {"Jon", "John", &list, true},        // the list lacks "john"
      {"iphone", "iPhone", &none, false},  // case alone, no list
      {"iphone", "iPhone", &list, true},   // case alone, a missing word
      {"phone", "Phone", &list, false},    // case alone, a known word
      {"walking", "walked", &list, false}, // known through a suffix
      {"ran", "runs", &list, false},
      {"cat", "dog", &list, true},  // missing from the list
      {"cat", "dog", &empty, true}, // an empty list knows no word
      {"cat", "dog", &none, false},
      {"tessaly", "tessaly's", &none, true}, // an apostrophe
      {"c++", "C plus plus", &none, false},  // heard is not a word phrase
      {"ok", "ok -> fine", &none, false},
      {"a b c d", "ABCD", &none, false}, // more than three words
      {"same", "same", &none, false},
      {"", "X", &none, false},
      {"été", "Été", &none, false}, // accented letters are letters
      {"ete", "étÉ", &none, true},  // a capital from U+00C0 on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.heard) + " / " + c.written);
    EXPECT_EQ(worth_asking({c.heard, c.written}, *c.words), c.ask);
  }
}

TEST(CorrectionRules, TheProposedEntryAndTheTrimmedWords) {
  EXPECT_EQ(proposed_entry({"open ai", "OpenAI"}), "OpenAI");
  EXPECT_EQ(proposed_entry({"nine", "9"}), "nine -> 9");
  EXPECT_EQ(proposed_entry({"Jon", "John"}), "jon -> John");
  const std::vector<std::string_view> quoted = {"\u201C(Hello,", "world!)\u201D"};
  EXPECT_EQ(join_trimmed_words(quoted), "Hello, world");
  const std::vector<std::string_view> dots = {"[\u2026]"};
  EXPECT_EQ(join_trimmed_words(dots), "");
  const std::vector<std::string_view> spaced = {"(", "x", ")"};
  EXPECT_EQ(join_trimmed_words(spaced), " x "); // trimming stops at the first other character
  const std::vector<std::string_view> inner = {"don't-stop"};
  EXPECT_EQ(join_trimmed_words(inner), "don't-stop");
}

TEST(CorrectionRules, TheWordListKeepsLinesAsTheyStandWithoutCapitalisedOnes) {
  tessaly::testing::TempDir dir;
  std::ofstream(dir / "words", std::ios::binary) << "apple\nBanana\n\n\u00C9cole\nrun\r\n";
  const auto words = read_word_list(dir / "words");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (WordSet{"apple", "", "run\r"}));
  std::ofstream(dir / "bad", std::ios::binary) << "apple\n\xff\n";
  EXPECT_FALSE(read_word_list(dir / "bad"));
  EXPECT_FALSE(read_word_list(dir / "missing"));
}

} // namespace
} // namespace tessaly::dictation::corrections
