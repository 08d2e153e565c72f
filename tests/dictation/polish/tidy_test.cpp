// The local tidying of dictated text and the comparisons of dictated texts.
#include "src/dictation/polish/tidy.h"

#include <gtest/gtest.h>

namespace tessaly::dictation::polish {
namespace {

// Passes the text as a single piece with no language, so the tables below exercise the rules
// without any joining.
std::string tidy(std::string text) {
  const std::string pieces[] = {std::move(text)};
  return tidy_text(pieces, std::nullopt);
}

TEST(DictationTidy, FillersYouKnowRepeatsAndTheCapital) {
  struct Case {
    const char *in;
    const char *out;
  };
  // A dropped filler takes its commas with it, but a stronger mark moves to the word before: "well
  // uh?! fine" gives "Well?! fine". A repeat is dropped regardless of case and its end mark is
  // kept, so "Yes yes." gives "Yes."; a comma between the two words, as in "the, the cat", keeps
  // both.
  const Case cases[] = {
      {"Um, I think so.", "I think so."},
      {"So, um, we start", "So we start"},
      {"It works, you know.", "It works."},
      {"It works, You KNOW, fine", "It works fine"},
      {"you know what I like", "You know what I like"}, // no comma: a plain phrase
      {"the the cat", "The cat"},
      {"the, the cat", "The, the cat"},
      {"Yes yes.", "Yes."},
      {"well uh?! fine", "Well?! fine"},
      {"", ""},
      {"um uh hmm", ""},
      {"élan vital", "Élan vital"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tidy(c.in), c.out) << c.in;
}

TEST(DictationTidy, PiecesAreJoinedBeforeTheRulesRun) {
  // The repeated "the" straddles the first two pieces, so it is found only if joining comes first.
  const std::string pieces[] = {"we will meet the", "the team, um,", "tomorrow"};
  EXPECT_EQ(tidy_text(pieces, std::string("en")), "We will meet the team tomorrow");
}

// A self-correction drops only the phrase it corrects: what was said before it stays, and so
// does every earlier sentence.
TEST(DictationTidy, ISelfCorrectionKeepsWhatCameBefore) {
  struct Case {
    const char *in;
    const char *out;
  };
  // In the rows that change, as many words are dropped as the correction has before its next mark:
  // "four crates" replaces "three boxes", and "the library," replaces "the cafe". The last four
  // rows stay whole: a comma after the phrase, a capital M, nothing before it, or nothing after
  // it.
  const Case cases[] = {
      {"Send it Tuesday, I mean Wednesday.", "Send it Wednesday."},
      {"Hello. Send it Tuesday, I mean Wednesday.", "Hello. Send it Wednesday."},
      {"Meet at the cafe, I mean the library, at noon", "Meet at the library, at noon"},
      {"We need three boxes, I mean four crates.", "We need four crates."},
      {"Done. Tuesday, I mean Wednesday", "Done. Wednesday"},
      {"Done. Send it Monday, I mean send it Friday", "Done. Send it Friday"},
      {"Tuesday, I mean, Wednesday", "Tuesday, I mean, Wednesday"},
      {"Tuesday, I Mean Wednesday", "Tuesday, I Mean Wednesday"},
      {"I mean it", "I mean it"},
      {"Tuesday, I mean", "Tuesday, I mean"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tidy(c.in), c.out) << c.in;
}

TEST(DictationTidy, BareWordAndCarriedPunctuation) {
  EXPECT_EQ(bare_word("yes?!").body, "yes");
  EXPECT_EQ(bare_word("yes?!").tail, "?!");
  // Only the run of marks at the end is split off; the inner dot stays in the body.
  EXPECT_EQ(bare_word("e.g.").body, "e.g");
  EXPECT_EQ(bare_word("e.g.").tail, ".");

  std::vector<std::string> kept = {"so,,"};
  // A question mark replaces the commas already there, while a later comma cannot weaken it. With
  // no word to carry it, the mark is dropped.
  carry_end_punctuation(kept, ",?");
  EXPECT_EQ(kept.back(), "so?");
  carry_end_punctuation(kept, ",");
  EXPECT_EQ(kept.back(), "so?");
  std::vector<std::string> none;
  carry_end_punctuation(none, ".");
  EXPECT_TRUE(none.empty());
}

TEST(SnippetKey, LettersAndDigitsInLowerCase) {
  EXPECT_EQ(snippet_key("My address, please!"), "my address please");
  // A hyphen separates words just as a space does, so both spellings share one key.
  EXPECT_EQ(snippet_key("my-address please"), "my address please");
  EXPECT_EQ(snippet_key("  Straße 12 — ÖL "), "straße 12 öl");
  EXPECT_EQ(snippet_key("?!"), "");
}

TEST(UncoveredWords, WordsAfterTheBatches) {
  const std::vector<std::string> batches = {"hello there", "how are"};
  // Words are compared across batch borders. An empty list means everything is covered; nullopt
  // means the text does not begin with the batches' words, either because one differs or because
  // the text is shorter.
  EXPECT_EQ(uncovered_words("hello there how are you", batches), std::vector<std::string>{"you"});
  EXPECT_EQ(uncovered_words("hello  there\nhow are", batches), std::vector<std::string>{});
  EXPECT_EQ(uncovered_words("hello there how were you", batches), std::nullopt);
  EXPECT_EQ(uncovered_words("hello there", batches), std::nullopt);
  EXPECT_EQ(uncovered_words("a b", {}), (std::vector<std::string>{"a", "b"}));
}

TEST(LastWordsKept, CountsTheLastFiveHeardWordsInOrder) {
  // The last five heard are "will meet at noon tomorrow"; "will" is missing because "We'll" is one
  // word.
  EXPECT_EQ(last_words_kept("we will meet at noon tomorrow", "We'll meet at noon tomorrow."),
            "dictation polish: 6 words in, 5 out, last 5 words: 4 of 5 kept");
  EXPECT_EQ(last_words_kept("Hi, there!", "hi there"),
            "dictation polish: 2 words in, 2 out, last 5 words kept");
  // Bare punctuation counts as no words, so nothing can be lost.
  EXPECT_EQ(last_words_kept("-- ...", "Something"),
            "dictation polish: 0 words in, 1 out, last 5 words kept");
  // Found in order only: «a» after «b» does not count.
  EXPECT_EQ(last_words_kept("a b", "b a"),
            "dictation polish: 2 words in, 2 out, last 5 words: 1 of 2 kept");
}

} // namespace
} // namespace tessaly::dictation::polish
