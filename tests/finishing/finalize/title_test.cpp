// Titles, languages, thin transcripts and the default title's clock form.
#include "src/common/local_time.h"
#include "src/finishing/finalize/title.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly::finishing {
namespace {

using store::NoteSegment;

// Ids start at 1, because the size is read before the line is added. All lines come from the
// microphone.
std::vector<NoteSegment> lines_of(std::initializer_list<std::string> texts) {
  std::vector<NoteSegment> lines;
  for (const auto &text : texts)
    lines.push_back(NoteSegment{
        .id = static_cast<std::int64_t>(lines.size() + 1), .stream = "mic", .text = text});
  return lines;
}

// The sources are tried in order: the service's title, then the first line that still says
// something, then the default passed as the last argument, here "3 Mar, 14:05".
TEST(NoteTitle, FollowsTheServiceTitleOnlyWhenItSaysSomething) {
  struct Case {
    std::string service;
    std::vector<NoteSegment> lines;
    std::string expected;
  };
  // "Meeting" is too general, so the lines are searched: "[Resumed]" and "..." yield nothing, and
  // "hmm budget review;" loses its filler and semicolon and gains a capital. A leading "so" is
  // dropped only when a comma follows it. The last row needs a capital for a letter of more than
  // one byte and the removal of a full-width full stop.
  const std::vector<Case> cases = {
      {"Quick call", {}, "3 Mar, 14:05"},
      {"Short voice memo", {}, "3 Mar, 14:05"},
      {"Q3 planning", {}, "Q3 planning"},
      {"  Q3 planning  ", {}, "Q3 planning"},
      {"2024 notes", {}, "3 Mar, 14:05"},
      {"Call with Speaker 2", {}, "3 Mar, 14:05"},
      {"You and the design team", {}, "3 Mar, 14:05"},
      {"", lines_of({"Um, so, okay we should ship the beta."}), "Okay we should ship the beta"},
      {"", lines_of({"so we start"}), "So we start"},
      {"", lines_of({"So, we start"}), "We start"},
      {"Meeting", lines_of({"[Resumed]", "...", "hmm budget review;"}), "Budget review"},
      {"", lines_of({"[Resumed]", "..."}), "3 Mar, 14:05"},
      {"", lines_of({"über alles。"}), "Über alles"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(choose_note_title(c.service, c.lines, "3 Mar, 14:05"), c.expected) << c.service;
}

TEST(NoteTitle, ClampsLongTitlesAtAWordWithAnEllipsis) {
  // Sixty characters is the longest title that passes unchanged.
  const std::string sixty(60, 'a');
  EXPECT_EQ(clamp_title(sixty), sixty);
  // With no blank to cut at, the word itself is cut after 60 characters. The ellipsis comes on top
  // of the limit.
  EXPECT_EQ(clamp_title(std::string(70, 'b')), std::string(60, 'b') + "\u2026");
  // 75 characters whose 61st falls inside "gamma": cut at the blank before it, comma dropped.
  const std::string words = std::string(50, 'x') + " alpha, gammadeltaepsilonzetaeta";
  // The x's, "alpha," and the blanks around it take 58 places, so the limit falls inside the last
  // word. What stays is 56 characters and the ellipsis.
  EXPECT_EQ(clamp_title(words), std::string(50, 'x') + " alpha\u2026");
}

TEST(NoteLanguage, ReadsTheVoiceLanguageFile) {
  tessaly::testing::TempDir dir;
  const auto file = dir / "voice-language";
  struct Case {
    // No value means that the file does not exist, which differs from an empty file.
    std::optional<std::string> stored;
    std::string resolved;
    std::string expected;
  };
  // A known language in the file wins over the resolved one, and "auto" hands the choice to the
  // resolved one. A missing or empty file, or an unknown name on either side, gives "en".
  const std::vector<Case> cases =
      {
          {std::nullopt, "de", "en"}, {"de", "fr", "de"},
          {"de\n", "fr", "de"}, // the line break editors add
          {"auto", "fr", "fr"}, // the language the recogniser resolved
          {"auto\n", "pt", "pt"},     {"auto", "xx", "en"},
          {"klingon", "de", "en"},    {"", "de", "en"},
      };
  for (const auto &c : cases) {
    // Clears the previous row's file, so the row without a value really runs without one. Removing
    // a file that is not there is no error.
    std::filesystem::remove(file);
    if (c.stored) tessaly::testing::write_file(file, *c.stored);
    EXPECT_EQ(note_language(file, c.resolved), c.expected) << c.stored.value_or("(none)");
  }
}

TEST(ThinTranscript, CountsWordsAgainstDroppedLinesAndLength) {
  auto words = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += "word ";
    return text;
  };
  struct Case {
    std::vector<NoteSegment> lines;
    std::int64_t dropped, duration_s;
    bool thin;
  };
  // The second and third rows mark the border: 24 words are thin even in ten seconds, 25 with
  // nothing dropped are not, however long the note. In the last two rows 8 of 10 lines were
  // dropped, and the 30 words count as 300 against the duration: too few for 600 seconds, enough
  // for 250.
  const std::vector<Case> cases = {
      {lines_of({"[Resumed]"}), 0, 10, true},
      {lines_of({words(12), words(12)}), 0, 10, true},
      {lines_of({words(25)}), 0, 10'000, false},
      {lines_of({words(15), words(15)}), 8, 600, true}, // 80 % dropped, 300 < 600
      {lines_of({words(15), words(15)}), 8, 250, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(is_thin_transcript(cases[i].lines, cases[i].dropped, cases[i].duration_s),
              cases[i].thin)
        << i;
  // Forty characters without a blank. Split at blanks they would be a single word and the note
  // would be thin, so such text has to be counted another way.
  std::string chinese;
  for (int i = 0; i < 40; ++i)
    chinese += "\u4e2d";
  EXPECT_FALSE(is_thin_transcript(lines_of({chinese}), 0, 10));
}

TEST(DefaultTitle, IsTheLocalDayAndMinute) {
  // In POSIX zone strings the sign is reversed: minus means east of UTC.
  tessaly::testing::ScopedTimeZone zone("XXX-1"); // one hour ahead of UTC
  EXPECT_EQ(format_local_time(0), "1 Jan, 01:00");
  zone.move_to("UTC0");
  // One millisecond before the epoch belongs to the minute before it. Rounding towards zero would
  // give 1 Jan, 00:00.
  EXPECT_EQ(format_local_time(-1), "31 Dec, 23:59");
  // Seconds are cut off, not rounded up to 09:06.
  EXPECT_EQ(format_local_time(1'709'456'759'000), "3 Mar, 09:05"); // 09:05:59
  // Times too far out for a calendar date give an empty string in both directions.
  EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::min()), "");
}

} // namespace
} // namespace tessaly::finishing
