/*
 * Fixes the text helpers used for tool answers: timestamps, day boundaries, search snippets and
 * transcript lines. The date tests set the process's time zone for each case, because both
 * functions work in local time, and pick zones whose clock changes fall at midnight. The snippet
 * and transcript tests use texts of computed length to hit the limits exactly.
 */
#include "src/mcp/format.h"

#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

namespace tessaly::mcp {
namespace {

// Times before 1970 round down to the second: -1 ms is 23:59:59 plus .999, not a negative
// fraction. The extremes of the 64-bit range have no date to write and give JSON null. The two
// Berlin rows show that the offset is the one in force at that moment, +01:00 in January and
// +02:00 in June.
TEST(Rfc3339, LocalTimeWithOffsetAndMillisecondsOnlyWhenNeeded) {
  struct Case {
    const char *zone;
    std::int64_t ms;
    // A JSON value, so that one column can hold either the text or null.
    nlohmann::ordered_json expected;
  } cases[] = {
      {"UTC", 0, "1970-01-01T00:00:00+00:00"},
      {"UTC", 1500, "1970-01-01T00:00:01.500+00:00"},
      {"UTC", -1, "1969-12-31T23:59:59.999+00:00"},
      {"UTC", -1000, "1969-12-31T23:59:59+00:00"},
      {"Europe/Berlin", 0, "1970-01-01T01:00:00+01:00"},
      {"Europe/Berlin", 1750237200000, "2025-06-18T11:00:00+02:00"},
      {"America/St_Johns", 0, "1969-12-31T20:30:00-03:30"},
      {"UTC", INT64_MAX, nullptr},
      {"UTC", INT64_MIN, nullptr},
  };
  for (const Case &c : cases) {
    // Must live until the call below is done, as the zone applies only within this scope.
    testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(format_rfc3339(c.ms), c.expected) << c.zone << " " << c.ms;
  }
}

// The text is read as a local midnight, then moved on by days_after. For Berlin, 2025-06-18 plus
// one day is midnight on the 19th at +02:00, which is 22:00 UTC on the 18th. Single-digit months
// and days are accepted; a trailing space is not.
TEST(LocalDay, MidnightsAndRefusals) {
  struct Case {
    const char *zone;
    const char *text;
    std::int64_t days_after;
    std::optional<std::int64_t> ms; // nothing: refused
  } cases[] = {
      {"UTC", "2025-06-18", 0, 1750204800000},
      {"UTC", "2025-06-18", 1, 1750291200000},
      {"Europe/Berlin", "2025-06-18", 1, 1750284000000},
      {"UTC", "2025-6-8", 0, 1749340800000},
      {"UTC", "2025-02-29", 0, std::nullopt},
      {"UTC", "2024-02-29", 0, 1709164800000},
      {"UTC", "2025-13-01", 0, std::nullopt},
      {"UTC", "yesterday", 0, std::nullopt},
      {"UTC", "18/06/2025", 0, std::nullopt},
      {"UTC", "2025-06-18 ", 0, std::nullopt},
      {"UTC", "", 0, std::nullopt},
      // Clocks went forward over midnight here: that midnight never happened.
      {"America/Santiago", "2025-09-07", 0, std::nullopt},
      // Clocks went back over midnight: that midnight is after the change.
      {"America/Santiago", "2025-04-06", 0, 1743912000000},
      // Clocks went back from 01:00 to midnight: the earlier of the two midnights.
      {"America/Havana", "2025-11-02", 0, 1762056000000},
  };
  for (const Case &c : cases) {
    testing::ScopedTimeZone zone(c.zone);
    auto parsed = parse_local_day(c.text, c.days_after);
    if (c.ms) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.ms) << c.zone << " " << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.zone << " " << c.text;
      // The message quotes the input unchanged, and is the same for a real date whose midnight was
      // skipped.
      EXPECT_EQ(parsed.error(), "\"" + std::string(c.text) + "\" is not a date; use YYYY-MM-DD.");
    }
  }
}

TEST(Snippet, WindowAroundTheFirstHit) {
  // Once the outer blanks are trimmed, 98 characters remain, which fit in the window, so no
  // ellipsis is added.
  const std::string short_text = "  The budget " + std::string(87, 'x') + "  ";
  EXPECT_EQ(match_snippet(short_text, "budget"), "The budget " + std::string(87, 'x'));
  EXPECT_EQ(match_snippet("Nothing here", "budget"), std::nullopt);
  // The search ignores case, but the snippet keeps the text's own.
  EXPECT_EQ(match_snippet("The BUDGET was cut", "budget"), "The BUDGET was cut");

  std::string long_text(1000, 'a');
  long_text.replace(300, 6, "budget");
  const auto snippet = match_snippet(long_text, "budget");
  // The window starts 60 characters before the hit at 300 and is 160 long, so it covers 240 to
  // 399, with an ellipsis at each cut end.
  EXPECT_EQ(snippet, "\xE2\x80\xA6" + long_text.substr(240, 160) + "\xE2\x80\xA6");

  // Characters, not bytes: a hit at character 71 starts the window at character 11.
  std::string accented;
  for (int i = 0; i < 70; ++i)
    accented += "\xC3\xA9";
  accented += " budget";
  // Eleven skipped characters of two bytes each make 22 bytes. The text has only 77 characters, so
  // the window reaches its end and no ellipsis follows.
  EXPECT_EQ(match_snippet(accented, "budget"), "\xE2\x80\xA6" + accented.substr(22));
}

// The microphone is "You" even when a name is given; otherwise a name wins over a speaker number,
// and "Them" is left when there is neither.
TEST(TranscriptLines, LabelsAndTheCharacterLimit) {
  EXPECT_EQ(read_transcript_line("mic", 3, std::string("Ana"), "hi"), "You: hi");
  EXPECT_EQ(read_transcript_line("system", 2, std::nullopt, "hi"), "Speaker 2: hi");
  EXPECT_EQ(read_transcript_line("system", 2, std::string("Ana"), "hi"), "Ana: hi");
  EXPECT_EQ(read_transcript_line("system", std::nullopt, std::nullopt, "hi"), "Them: hi");

  // Two halves and a separator come to 30,001 characters, over the limit of 20,000, so the second
  // line is dropped whole.
  const std::string half(15'000, 'a');
  auto two = join_transcript_lines({half, half});
  EXPECT_EQ(two.text, half);
  EXPECT_TRUE(two.cut);
  // A first line that is too long by itself is cut inside instead, so the answer isn't empty.
  auto one = join_transcript_lines({std::string(25'000, 'b')});
  EXPECT_EQ(one.text, std::string(20'000, 'b'));
  EXPECT_TRUE(one.cut);
  auto none = join_transcript_lines({});
  EXPECT_EQ(none.text, "");
  EXPECT_FALSE(none.cut);
  // 9,999 + 1 + 10,000 is exactly 20,000: the separator counts towards the limit, and reaching it
  // is not a cut.
  auto fits = join_transcript_lines({std::string(9'999, 'c'), std::string(10'000, 'd')});
  EXPECT_EQ(fits.text.size(), 20'000u);
  EXPECT_FALSE(fits.cut);
}

} // namespace
} // namespace tessaly::mcp
