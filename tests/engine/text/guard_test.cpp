// The transcript guard's text functions against the cases they exist for; every case that
// should leave a line alone checks that it comes back byte for byte.
#include "src/engine/text/guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

const std::optional<std::string> kEnglish = "en";
const std::optional<std::string> kGerman = "de";
const std::optional<std::string> kNone = std::nullopt;

TEST(MatchForm, LowercasesAndKeepsOnlyLettersDigitsAndSpacing) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Thanks for watching!", "thanks for watching"},
      {"Amara.org", "amaraorg"},
      {"It's  A-OK, 100%", "its  aok 100"},
      {"ÄRGER Straße", "ärger straße"},
      {"ΟΔΟΣ", "οδος"}, // final sigma at the end of a word
      // vowel signs and points spell the word; a virama and a combining accent do not
      {"नमस्ते!", "नमसते"},
      {"שָׁלוֹם.", "שָׁלוֹם"},
      {"cafe\u0301?", "cafe"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(match_form(c.in), c.out) << c.in;
  EXPECT_EQ(repeat_key("Don't!"), "don't");
  EXPECT_EQ(repeat_key("Don\u2019t"), "dont");
}

TEST(CollapseRepeatedWords, KeepsFirstWordOfLongRunsAndDropsStutters) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"I I I think so", "I think so"},
      {"s s s so", "so"},
      {"the the plan", "the the plan"},
      {"the the, the plan", "the plan"},
      {"no no no.", "no"},
      {"s s s", "s"},     // nothing follows the stutter
      {"a a a b", "a b"}, // the next word does not begin with the letter
      {"...  ... ...  end", "... end"},
      {"plain  text ", "plain  text "},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(collapse_repeated_words(c.in), c.out) << c.in;
}

TEST(StripHallucinations, TableOfLines) {
  struct Case {
    std::string in;
    std::optional<std::string> language;
    std::string out;
  };
  const std::vector<Case> cases = {
      // credits, in any ASCII case and without spaces; what is left is re-spaced
      {"untertitel im auftrag des zdf", kNone, ""},
      {"UntertitelimAuftragdesZDF", kNone, ""},
      {"Untertitel im Auftrag des ZDF für funk, 2017", kGerman, ""},
      {"Gut.  Untertitel der Amara.org-Community  ", kGerman, "Gut."},
      {"字幕由Amara.org社区提供", std::optional<std::string>("zh"), ""},
      {"Субтитры сделал DimaTorzok!", std::optional<std::string>("ru"), ""},
      {"Thanks for watching!", kNone, "Thanks for watching!"},
      // fillers
      {"Um, so we start.", kNone, "So we start."},
      {"Er, ja", kGerman, "Er, ja"},
      {"Er, ja", kEnglish, "Ja"},
      {"Er, ja", kNone, "Ja"},
      {"Uh-huh", kNone, "Uh-huh"},
      {"Um. Uh.", kNone, ""},
      {"We, erm, left", kNone, "We, left"},
      // words glued to numbers
      {"in5", kNone, "in 5"},
      {"covid19 cases", kNone, "covid 19 cases"},
      {"Windows11", kNone, "Windows 11"},
      {"Windows7", kNone, "Windows7"},
      {"word,5", kNone, "word, 5"},
      {"pay$5 now", kNone, "pay $5 now"},
      {"Done.2 more", kNone, "Done. 2 more"},
      {"5pm", kNone, "5pm"},
      {"iPhone12", kNone, "iPhone12"},
      {"Version2.0.", kNone, "Version 2.0."},
      // common tokens that carry their digits stay whole
      {"an mp3 file", kNone, "an mp3 file"},
      {"ipv6, utf8 and sha256.", kNone, "ipv6, utf8 and sha256."},
      {"Sha256 sums", kNone, "Sha256 sums"},
      // stray full stops before a lowercase word
      {"It works. then we go", kNone, "It works then we go"},
      {"We met Dr. smith", kNone, "We met Dr. smith"},
      {"approx. twenty", kNone, "approx. twenty"},
      {"e.g. this", kNone, "e.g. this"},
      {"A. b", kNone, "A. b"}, // a one-letter stem stays
      // nothing to do: byte for byte, spacing and all
      {"We  met at  noon. ", kNone, "We  met at  noon. "},
      {"bad \xFF byte  kept", kNone, "bad \xFF byte  kept"},
      {"", kNone, ""},
      // a change re-spaces the whole line
      {"the  the the  plan", kNone, "the plan"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(strip_hallucinations(c.in, c.language), c.out)
        << c.in << " / " << c.language.value_or("none");
}

TEST(StripHallucinations, UppercasesTheNewFirstLetterOnlyAfterACapital) {
  EXPECT_EQ(strip_hallucinations("Um ärger", kNone), "Ärger");
  EXPECT_EQ(strip_hallucinations("um so", kNone), "so");
  EXPECT_EQ(strip_hallucinations("Uh ßo", kNone), "SSo");
}

TEST(AcceptLine, ConfidenceRepeatsAndOutros) {
  LineGuard guard;
  EXPECT_TRUE(accept_line(guard, "Hello there.", 0.4f));
  EXPECT_TRUE(accept_line(guard, "hello, there", 1.0f - 0.6f)); // second of the same form
  EXPECT_FALSE(accept_line(guard, "Hello there!", 1.0f));       // third in a row
  EXPECT_EQ(guard.repeat_count, 3u);
  EXPECT_TRUE(accept_line(guard, "Something else", 1.0f));
  EXPECT_TRUE(accept_line(guard, "Hello there.", 1.0f)); // the count started again

  LineGuard fresh;
  EXPECT_FALSE(accept_line(fresh, "Low confidence", 0.39f));
  EXPECT_FALSE(accept_line(fresh, "Not a number", std::nanf("")));
  EXPECT_EQ(fresh.last_form, "not a number"); // counted even when refused
  EXPECT_FALSE(accept_line(fresh, "Thanks for watching!", 1.0f));
  EXPECT_FALSE(accept_line(fresh, "Visit Amara.org", 1.0f));
  EXPECT_FALSE(accept_line(fresh, "Please like and subscribe.", 1.0f));

  LineGuard empty;
  accept_line(empty, "", 1.0f);
  accept_line(empty, "!!", 1.0f);
  EXPECT_FALSE(accept_line(empty, " ", 1.0f));
  EXPECT_EQ(empty.repeat_count, 3u);
}

TEST(TrimEndMarks, StopsAtOtherCharacters) {
  EXPECT_EQ(trim_end_marks("Okay?!"), "Okay");
  EXPECT_EQ(trim_end_marks("..."), "");
  EXPECT_EQ(trim_end_marks("Wait, "), "Wait, ");
  EXPECT_EQ(trim_end_marks("So\u2026"), "So\u2026");
}

TEST(DedupeChunkOverlap, TableOfWindowStarts) {
  struct Case {
    std::string previous, text, language, out;
  };
  const std::vector<Case> cases = {
      {"and then we went", "we went home", "en", "home"},
      {"and then we went", "Went home", "en", "home"},
      {"and then we went", "We went Home", "de", "Home"},
      {"and then we went", "went I'm here", "en", "I'm here"},
      {"and then we went", "went I\u2019ll go", "en", "I\u2019ll go"},
      {"and then we went", "went NASA said", "en", "NASA said"},
      {"and then we went", "went Paris", "en", "paris"},
      {"and then we went", "We went.", "en", ""},
      {"and then we went", "we went ...", "en", ""},
      // no overlap: nothing removed, so the line stays as it was
      {"and then we went", "Paris is  nice", "en", "Paris is  nice"},
      {"and then we went", "...", "en", ""},
      // longer than four words is not looked for
      {"we can start the meeting", "we can start the meeting now", "en",
       "we can start the meeting now"},
      // an empty match form on the previous side matches nothing
      {"so -", "- then", "en", "- then"},
      {"", "Hello", "en", "Hello"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dedupe_chunk_overlap(c.previous, c.text, c.language), c.out)
        << c.previous << " | " << c.text;
}

TEST(StripEnglishFillers, DropsShortStraySentencesOutsideEnglish) {
  struct Case {
    std::string in;
    std::optional<std::string> language;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Ja. Yeah. Gut.", kGerman, "Ja. Gut."},
      {"Yes, yes.", kGerman, ""},
      {"One more thing here.", kGerman, "One more thing here."},
      {"Ja.  Yeah. Gut.", kEnglish, "Ja.  Yeah. Gut."},
      {"Ja.  Yeah. Gut.", kNone, "Ja.  Yeah. Gut."},
      {"Gut.  Na ja", kGerman, "Gut.  Na ja"},
      {"Gut\u2026 yep", kGerman, "Gut\u2026"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(strip_english_fillers(c.in, c.language), c.out) << c.in;
}

TEST(IsEchoOfOtherStream, SharedWordsAndBackchannels) {
  const std::vector<TimedLine> others = {{10000, 12000, "We should ship it"},
                                         {20000, 21000, "Right."}};
  struct Case {
    TimedLine line;
    bool echo;
  };
  const std::vector<Case> cases = {
      {{12500, 13000, "ship it now"}, false}, // 2 of 3 < 2.1
      {{12500, 13000, "Ship it, we"}, true},  // 3 of 3
      {{12900, 13500, "we should"}, true},    // start within 1000 ms of the other's end
      {{13100, 13500, "we should"}, false},   // just out of the widened span
      {{8000, 9000, "Okay"}, true},           // backchannel with a line in the span
      {{15000, 16000, "Okay"}, false},        // no other line near
      {{19000, 19500, "yeah sure"}, true},    {{19000, 19500, "yeah maybe"}, false},
      {{19000, 19500, "..."}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_echo_of_other_stream(c.line, others), c.echo) << c.line.text;
  EXPECT_FALSE(is_echo_of_other_stream({0, 1000, "okay"}, {}));
}

TEST(LevelTests, BleedAndSilenceThresholds) {
  const auto energy = [](float db) { return std::pow(10.0f, db / 10.0f); };
  EXPECT_TRUE(is_mic_bleed(energy(-50), energy(-90)));
  EXPECT_TRUE(is_mic_bleed(energy(-42), energy(-30)));
  EXPECT_FALSE(is_mic_bleed(energy(-42), energy(-35)));
  EXPECT_FALSE(is_mic_bleed(energy(-38), energy(0)));
  EXPECT_TRUE(is_mic_bleed(0.0f, 1.0f));
  EXPECT_TRUE(is_mic_bleed(std::nanf(""), 1.0f));
  EXPECT_TRUE(is_mic_bleed(-1.0f, 1.0f));

  EXPECT_FALSE(is_silent_db(energy(-52.0f)));
  EXPECT_TRUE(is_silent_db(energy(-52.1f)));
  EXPECT_TRUE(is_silent_db(0.0f));
  EXPECT_FALSE(is_silent_db(1.0f));
}

} // namespace
} // namespace tessaly::engine
