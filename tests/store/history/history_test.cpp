// "history.db": creation and upgrade of older files, the daily roll-up, the paged search and the
// purge boundaries (times passed in, never read from the clock).
#include "src/store/history/history.h"

#include "src/store/notes/schema.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tessaly::store::history {
namespace {

using store::testing::column;
using store::testing::exec;
using store::testing::ok;
using store::testing::value;
using tessaly::testing::local_day_number;
using tessaly::testing::TempDir;

// Drives the dictation history through its functions, on in-memory databases or files in a
// temporary folder, and checks the outcome with plain SQL. A save adds a row to dictations and
// adds its numbers to the daily row of its local day; a purge later removes old rows and leaves
// the daily totals. The time zone and the kept-days value reach beyond one database, so cases that
// change them do so through scoped objects. Times are milliseconds since 1970, and kDay is one day
// of them.
constexpr std::int64_t kDay = 86'400'000;

std::vector<std::string> columns_of(db::Connection &db) {
  return column<std::string>(db, "SELECT name FROM pragma_table_info('dictations') ORDER BY cid");
}

NewDictation dictation(std::string text, std::int64_t words, std::int64_t speaking_ms = 1,
                       std::optional<std::string> app_name = {},
                       std::optional<std::string> heard = {}) {
  NewDictation d;
  d.text = std::move(text);
  d.words = words;
  d.speaking_ms = speaking_ms;
  d.app_name = std::move(app_name);
  d.heard = std::move(heard);
  return d;
}

// Restores the process-wide kept-days value after a test.
struct KeptDays {
  explicit KeptDays(std::int64_t days) { set_history_days(days); }
  // Sets the default, not the value found at construction, so two of these must not be nested.
  ~KeptDays() { set_history_days(kDefaultHistoryDays); }
};

TEST(HistoryOpen, NewFileGetsAllColumnsAnEmptyRollupAndVersionOne) {
  TempDir dir;
  auto db = ok(open_history_db((dir / "history.db").string()));
  EXPECT_EQ(columns_of(db),
            (std::vector<std::string>{"id", "at", "text", "app_name", "bundle_id", "words",
                                      "speaking_ms", "latency_ms", "heard", "polish_rating"}));
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM daily"), 0);
  EXPECT_EQ(ok(store::read_user_version(db)), 1);
}

TEST(HistoryOpen, OldFileGainsColumnsAndARollupPerLocalDayOnce) {
  TempDir dir;
  const auto path = (dir / "history.db").string();
  {
    auto old = ok(db::Connection::open(path, db::OpenMode::ReadWriteCreate));
    // An older table without latency_ms and heard, which opening has to add to reach ten columns.
    // Rows one and two share a day, giving 2 + 1 = 3 words and 100 + 50 = 150 ms; the third stands
    // alone on a later day.
    exec(old, "CREATE TABLE dictations (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, text TEXT "
              "NOT NULL, app_name TEXT, bundle_id TEXT, words INTEGER NOT NULL, speaking_ms "
              "INTEGER NOT NULL, polish_rating INTEGER);"
              "INSERT INTO dictations (at, text, words, speaking_ms, polish_rating) VALUES "
              "(86400000, 'a b', 2, 100, 5), (86400000 + 5, 'c', 1, 50, NULL), "
              "(3 * 86400000 + 1, 'd e f', 3, 70, NULL);");
  }
  {
    auto db = ok(open_history_db(path));
    EXPECT_EQ(columns_of(db).size(), 10u);
    EXPECT_EQ(value<std::int64_t>(db, "SELECT polish_rating FROM dictations WHERE id = 1"), 5);
    EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM dictations WHERE latency_ms IS NULL "
                                      "AND heard IS NULL"),
              3);
    // Both rows of the first UTC day fall on one local day in any zone.
    EXPECT_EQ(value<std::string>(db, "SELECT group_concat(day || ':' || words || ':' || "
                                     "speaking_ms || ':' || dictations, ' ') FROM daily"),
              fmt::format("{}:3:150:2 {}:3:70:1", local_day_number(kDay),
                          local_day_number(3 * kDay + 1)));
    // A roll-up that exists is never built again, even at version 0.
    exec(db, fmt::format("DELETE FROM daily WHERE day = {}; PRAGMA user_version = 0;",
                         local_day_number(3 * kDay + 1)));
  }
  auto db = ok(open_history_db(path));
  // One of the two daily rows was deleted above, so a second build would bring the count back to
  // 2. The version still returns to 1.
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM daily"), 1);
  EXPECT_EQ(ok(store::read_user_version(db)), 1);
}

TEST(HistoryOpen, LocalDayFollowsTheTimeZone) {
  // In these zone strings a positive number means behind UTC. The moment saved is midnight UTC at
  // the start of day 1: "XXX1" reads it as 23:00 on day 0, "<+14>-14" as 14:00 on day 1 and
  // "<-11>11" as 13:00 on day 0.
  struct Case {
    const char *zone;
    std::int64_t day; // of the first moment of 1970-01-02 UTC
  } cases[] = {{"UTC", 1}, {"XXX1", 0}, {"<+14>-14", 1}, {"<-11>11", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zone);
    tessaly::testing::ScopedTimeZone zone(c.zone);
    auto db = ok(open_history_db(":memory:"));
    ok(save_dictation(db, dictation("x", 1, 10), kDay));
    EXPECT_EQ(value<std::int64_t>(db, "SELECT day FROM daily"), c.day);
  }
}

TEST(HistorySave, LocalDayFollowsAChangeOfTimeZoneDuringTheRun) {
  tessaly::testing::ScopedTimeZone zone("UTC0");
  auto db = ok(open_history_db(":memory:"));
  ok(save_dictation(db, dictation("x", 1, 10), kDay));
  zone.move_to("XXX1"); // one hour behind UTC: still the first day
  // The same instant as the first save, yet it counts for day 0, so the day must be worked out
  // with the zone in force at each save.
  ok(save_dictation(db, dictation("y", 1, 10), kDay));
  // The inner ORDER BY fixes the order in which group_concat sees the rows.
  EXPECT_EQ(value<std::string>(db, "SELECT group_concat(day || ':' || dictations, ' ') FROM "
                                   "(SELECT * FROM daily ORDER BY day)"),
            "0:1 1:1");
}

TEST(HistorySave, RollupAddsUpPerDayAndKeepsRowsAndTotalsTogether) {
  auto db = ok(open_history_db(":memory:"));
  auto first = ok(save_dictation(db, dictation("one two", 2, 900), kDay));
  ok(save_dictation(db, dictation("three", 1, 100), kDay + 10));
  EXPECT_GT(first, 0);
  // Both saves fall on one local day and share one row: 2 + 1 words, 900 + 100 ms, two dictations.
  EXPECT_EQ(value<std::string>(db, "SELECT day || ':' || words || ':' || speaking_ms || ':' || "
                                   "dictations FROM daily"),
            fmt::format("{}:3:1000:2", local_day_number(kDay)));
}

// A database of 47 rows for the search cases. Ids 1 to 45 are "note 1" to "note 45" at one-second
// steps; ids 46 and 47 are saved last but reuse the times of rows 1 and 2, which creates the ties.
struct Searched {
  db::Connection db = ok(open_history_db(":memory:"));
  Searched() {
    for (int i = 1; i <= 45; ++i)
      ok(save_dictation(db, dictation("note " + std::to_string(i), 2), i * 1000));
    ok(save_dictation(db, dictation("Hello ÉCOLE", 2, 1, "Mail"), 1000));
    ok(save_dictation(db, dictation("x", 1, 1, {}, "secret"), 2000));
  }
  std::vector<std::int64_t> ids(std::string_view query, std::uint32_t offset, std::uint32_t limit) {
    std::vector<std::int64_t> found;
    for (const auto &row : ok(search_dictations(db, query, offset, limit)))
      found.push_back(row.id);
    return found;
  }
};

TEST(HistorySearch, NewestFirstPagedWithAsciiOnlyCaseFolding) {
  Searched s;
  // The full order is 45 down to 3, then 47, 2, 46, 1. Skipping 20 rows therefore starts at 25,
  // and skipping 43 leaves just the last four, fewer than the limit asked for.
  EXPECT_EQ(s.ids("", 20, 3), (std::vector<std::int64_t>{25, 24, 23}));
  EXPECT_EQ(s.ids("", 20, 20).size(), 20u);
  // Same time: the higher id first.
  EXPECT_EQ(s.ids("", 43, 10), (std::vector<std::int64_t>{47, 2, 46, 1}));
  // Letters A to Z match in either case, so HELLO finds "Hello". É is outside ASCII and matches
  // only itself, so "école" finds nothing.
  EXPECT_EQ(s.ids("HELLO", 0, 5), std::vector<std::int64_t>{46});
  EXPECT_EQ(s.ids("école", 0, 5), std::vector<std::int64_t>{});
  EXPECT_EQ(s.ids("ÉCOLE", 0, 5), std::vector<std::int64_t>{46});
  // Only the text is searched: "secret" stands in the heard field of row 47, and "Mail" is the app
  // name of row 46.
  EXPECT_EQ(s.ids("secret", 0, 5), std::vector<std::int64_t>{});
  EXPECT_EQ(s.ids("mail", 0, 5), std::vector<std::int64_t>{});
}

TEST(HistorySearch, RowsAsJsonWithNulls) {
  Searched s;
  auto rows = ok(search_dictations(s.db, "l", 0, 50));
  auto hello = std::find_if(rows.begin(), rows.end(), [](auto &r) { return r.id == 46; });
  ASSERT_NE(hello, rows.end());
  // Comparing the dumped string also fixes the order of the keys, and shows that a missing value
  // is written as null and not left out.
  EXPECT_EQ(dictation_row_value(*hello).dump(),
            R"({"id":46,"at":1000,"text":"Hello ÉCOLE","appName":"Mail","words":2,"heard":null})");
  EXPECT_EQ(dictation_row_value(DictationRow{1, 2, "t", std::nullopt, 1, "h"}).dump(),
            R"({"id":1,"at":2,"text":"t","appName":null,"words":1,"heard":"h"})");
}

TEST(HistoryPurge, KeptDaysBoundariesLeaveTheRollupAlone) {
  const std::int64_t now = 100 * kDay;
  struct Case {
    std::int64_t days;
    std::vector<std::int64_t> kept; // the `at` of the rows that stay
  };
  // The limit itself is purged: with 14 days, a row exactly 14 days old goes and one a millisecond
  // younger stays. Zero days removes everything up to now, while a row dated ahead of now remains.
  // A negative number keeps all rows, and so does the largest value, whose length in milliseconds
  // would not fit in 64 bits.
  const Case cases[] = {
      {14, {now - 14 * kDay + 1, now + 5}},
      {0, {now + 5}},
      {-1, {now - 14 * kDay, now - 14 * kDay + 1, now + 5}},
      {std::numeric_limits<std::int64_t>::max(), {now - 14 * kDay, now - 14 * kDay + 1, now + 5}},
  };
  for (const auto &c : cases) {
    History history(ok(open_history_db(":memory:")));
    // The lock is a temporary that ends with each statement, so it is not held when the purge
    // runs.
    for (std::int64_t at : {now - 14 * kDay, now - 14 * kDay + 1, now + 5})
      ok(save_dictation(history.lock().db(), dictation("t", 1), at));
    // The count the settings page asks with names exactly what the purge then deletes.
    EXPECT_EQ(ok(count_purged_dictations(history.lock().db(), c.days, now)),
              static_cast<std::int64_t>(3 - c.kept.size()))
        << c.days;
    // The count above was given the days as an argument, whereas the purge reads the process-wide
    // value, so this must be set first.
    KeptDays kept(c.days);
    purge_dictations(history, now);
    auto locked = history.lock();
    EXPECT_EQ(column<std::int64_t>(locked.db(), "SELECT at FROM dictations ORDER BY at"), c.kept)
        << c.days;
    // All three dictations still count in the totals, however many rows the purge removed.
    EXPECT_EQ(value<std::int64_t>(locked.db(), "SELECT SUM(dictations) FROM daily"), 3);
  }
}

TEST(HistoryPurge, HourlyPurgeRunsOnceAtStart) {
  auto history = std::make_shared<History>(ok(open_history_db(":memory:")));
  // A time of 1 ms after 1970 is older than 14 days by any present clock.
  ok(save_dictation(history->lock().db(), dictation("old", 1), 1));
  KeptDays kept(14);
  Timer timer = start_history_purge(history);
  EXPECT_TRUE(timer.active());
  // Read straight after the start, so the first purge must be finished before start_history_purge
  // returns.
  EXPECT_EQ(value<std::int64_t>(history->lock().db(), "SELECT COUNT(*) FROM dictations"), 0);
}

TEST(HistoryPurge, FailureIsOnlyLogged) {
  History history(ok(open_history_db(":memory:")));
  // Without the table the purge cannot delete anything; the case passes when the call returns
  // normally.
  exec(history.lock().db(), "DROP TABLE dictations");
  purge_dictations(history, 0);
}

TEST(HistoryDays, SettingMustBeAWholeNumberThatFits) {
  struct Case {
    const char *json;
    std::int64_t days;
  };
  // The JSON type decides, not the value: 7.0 and 1e2 parse as floating point and fall back to 14,
  // as do text and null. Negative integers are accepted. 18446744073709551615 is too large for a
  // signed 64-bit number and falls back, while 9223372036854775807 just fits.
  const Case cases[] = {{"30", 30},
                        {"0", 0},
                        {"-3", -3},
                        {"7.0", 14},
                        {"1e2", 14},
                        {"\"7\"", 14},
                        {"null", 14},
                        {"18446744073709551615", 14},
                        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()}};
  for (const auto &c : cases) {
    auto setting = nlohmann::json::parse(c.json);
    EXPECT_EQ(history_days_from_setting(&setting), c.days) << c.json;
  }
  EXPECT_EQ(history_days_from_setting(nullptr), 14);
}

TEST(HistoryOpen, StartupSwapKeepsInMemoryDatabaseOnFailure) {
  TempDir dir;
  History history(ok(open_history_db(":memory:")));
  ok(save_dictation(history.lock().db(), dictation("kept", 1), 1));
  // The folder "missing" doesn't exist, so the open fails, and the history must go on with its
  // present database and row.
  EXPECT_FALSE(open_history_file(history, (dir / "missing" / "history.db").string()));
  EXPECT_EQ(value<std::int64_t>(history.lock().db(), "SELECT COUNT(*) FROM dictations"), 1);
  // A successful open replaces the database and carries no rows over, hence the count of 0.
  ok(open_history_file(history, (dir / "history.db").string()));
  EXPECT_EQ(value<std::int64_t>(history.lock().db(), "SELECT COUNT(*) FROM dictations"), 0);
}

// The settings page shows the built-in list when the user has none of their own, as the native
// side answers it: the answer its tests record (frontend/tests/fixtures.mjs) names the same
// programs in the same order, and the same names of other systems.
TEST(HistoryExcluded, ThePageTestsRecordTheSameBuiltInList) {
  const std::string page =
      tessaly::testing::read_file(tessaly::testing::source_dir() / "frontend/tests/fixtures.mjs");
  // Takes the quoted strings between "key: [" and the next "]", searching from the
  // default_excluded_apps entry on. The page file is read as plain text, so a change in its
  // spacing or quotes can break the match.
  const auto recorded = [&](std::string_view key) {
    const auto start = page.find(std::string(key) + ": [", page.find("default_excluded_apps: {"));
    const auto end = page.find("]", start);
    std::vector<std::string> listed;
    // A marker that isn't found yields an empty list.
    if (start == std::string::npos || end == std::string::npos) return listed;
    for (auto at = page.find('"', start); at < end; at = page.find('"', at + 1)) {
      const auto close = page.find('"', at + 1);
      listed.push_back(page.substr(at + 1, close - at - 1));
      // Moves to the closing quote, so the loop's next search finds the opening quote of the
      // following name and not the end of this one.
      at = close;
    }
    return listed;
  };
  EXPECT_EQ(recorded("names"), default_excluded_apps());
  EXPECT_EQ(recorded("elsewhere"), excluded_apps_of_other_platforms());
}

} // namespace
} // namespace tessaly::store::history
