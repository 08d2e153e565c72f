// The due-phrase grammar against fixed anchor days, and the anchor day of a note in the local
// time zone.
#include "src/store/todos/due_dates.h"

#include "tests/store/notes/store_fixture.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

namespace tessaly::store::todos {
namespace {

using namespace std::chrono;
using tessaly::testing::ScopedTimeZone;

Date ymd(int y, unsigned m, unsigned d) {
  return Date{year{y}, month{m}, day{d}};
}

// Turns an empty result into "none", so one string comparison covers both a found date and a
// phrase that names none.
std::string resolved(std::string_view phrase, Date anchor) {
  auto date = resolve_due_text(phrase, anchor);
  return date ? format_date(*date) : "none";
}

TEST(DueDates, PhrasesOnWednesday12March2025) {
  const Date anchor = ymd(2025, 3, 12);
  struct Case {
    std::string phrase, expected;
  };
  // The rows fix which form wins when a phrase holds several. A written date beats "end of month",
  // and "end of week" beats "tomorrow". The impossible 2025-02-30 is passed over and "friday" is
  // used, yet "june 31 friday" gives no date at all. A week ends on its Friday. A bare weekday is
  // strictly after the anchor, so "wednesday" on a Wednesday is the 19th, while "march 12" may be
  // the anchor itself. "march 1" has passed and moves to 2026; "feb 29" finds no such day there
  // and gives none.
  const Case cases[] = {
      {"by 2025-04-01", "2025-04-01"},
      {"end of month, 2025-04-01", "2025-04-01"},
      {"2025-4-1", "2025-04-01"},
      {"2025-02-30 or friday", "2025-03-14"},
      {"end of the month", "2025-03-31"},
      {"EOM", "2025-03-31"},
      {"end of week", "2025-03-14"},
      {"eow", "2025-03-14"},
      {"this week", "2025-03-14"},
      {"tomorrow or end of week", "2025-03-14"},
      {"next week", "2025-03-17"},
      {"by the end of next week", "2025-03-21"},
      {"end of the next week", "2025-03-21"},
      {"tomorrow", "2025-03-13"},
      {"tonight", "2025-03-12"},
      {"EOD", "2025-03-12"},
      {"today", "2025-03-12"},
      {"March 21st", "2025-03-21"},
      {"21st of March", "2025-03-21"},
      {"the 21 march", "2025-03-21"},
      {"sept 3", "2025-09-03"},
      {"sep 3rd", "2025-09-03"},
      {"march 12", "2025-03-12"},
      {"march 1", "2026-03-01"},
      {"Mar 1 2025", "2025-03-01"},
      {"march 21, 2026", "2026-03-21"},
      {"jan 5 2100", "2026-01-05"},
      {"march 2026", "none"},
      {"end of march", "none"},
      {"21st", "none"},
      {"Feb 30", "none"},
      {"june 31 friday", "none"},
      {"feb 29", "none"},
      {"Friday", "2025-03-14"},
      {"fri", "2025-03-14"},
      {"Next Friday", "2025-03-14"},
      {"wednesday", "2025-03-19"},
      {"weds", "2025-03-19"},
      {"mon", "2025-03-17"},
      {"thurs", "2025-03-13"},
      {"tuesdays", "none"},
      {"end-of-month", "none"},
      {"sometime", "none"},
      {"", "none"},
      {"may be later", "none"},
      {"may 5", "2025-05-05"},
      {"21th march", "2025-03-21"},
      {"21s march", "none"},
      {"janua 5", "none"},
  };
  // EXPECT, not ASSERT, lets the remaining phrases run after a mismatch, and the streamed phrase
  // tells which row failed.
  for (const auto &c : cases)
    EXPECT_EQ(resolved(c.phrase, anchor), c.expected) << c.phrase;
}

TEST(DueDates, OtherAnchors) {
  struct Case {
    Date anchor;
    std::string phrase, expected;
  };
  // 14 March 2025 is a Friday and 16 March a Sunday. On the Friday "this week" is that same day,
  // but "friday" is a week later. On the Sunday "this week" already means the coming Friday, the
  // 21st, and "next week" is the very next day, Monday the 17th. "feb 29" depends on the year it
  // lands in: from January 2024 it exists, from March 2024 the next February has 28 days.
  const Case cases[] = {
      {ymd(2025, 3, 14), "this week", "2025-03-14"},
      {ymd(2025, 3, 14), "friday", "2025-03-21"},
      {ymd(2025, 3, 16), "this week", "2025-03-21"},
      {ymd(2025, 3, 16), "friday", "2025-03-21"},
      {ymd(2025, 3, 16), "next week", "2025-03-17"},
      {ymd(2025, 3, 16), "end of next week", "2025-03-21"},
      {ymd(2025, 1, 31), "eom", "2025-01-31"},
      {ymd(2025, 1, 31), "next week", "2025-02-03"},
      {ymd(2025, 12, 20), "eom", "2025-12-31"},
      {ymd(2025, 12, 20), "jan 5", "2026-01-05"},
      {ymd(2024, 3, 10), "feb 29", "none"},
      {ymd(2024, 1, 10), "feb 29", "2024-02-29"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(resolved(c.phrase, c.anchor), c.expected)
        << c.phrase << " on " << format_date(c.anchor);
  }
}

TEST(DueDates, AnchorIsTheLocalDayOfTheNotesStart) {
  // Has to be in force before the note's start is turned into a day; in UTC the same instant would
  // still be 11 March.
  ScopedTimeZone zone("Europe/Berlin");
  auto db = testing::fresh_db();
  // 2025-03-11T23:30:00Z is 00:30 on 12 March in Berlin.
  testing::exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'n', 1741735800000)");
  auto anchor = due_date_from_text(db, 1);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(format_date(*anchor), "2025-03-12");
  // There is no note 2, so the lookup itself fails instead of giving an empty anchor.
  EXPECT_EQ(due_date_from_text(db, 2).error().message, "Query returned no rows");
}

TEST(DueDates, AnchorFollowsAChangeOfTimeZoneDuringTheRun) {
  ScopedTimeZone zone("UTC0");
  constexpr std::int64_t kEvening = 1741809600000; // 2025-03-12T20:00:00Z
  EXPECT_EQ(format_date(local_day_of(kEvening)), "2025-03-12");
  // In a POSIX zone string the sign is reversed: -9 means nine hours ahead of UTC. 20:00 plus 9
  // hours passes midnight, so the day changes only if local_day_of uses the new zone and not one
  // remembered from the call above.
  zone.move_to("XST-9"); // 05:00 the next morning
  EXPECT_EQ(format_date(local_day_of(kEvening)), "2025-03-13");
}

} // namespace
} // namespace tessaly::store::todos
