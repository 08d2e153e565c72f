// The dictation-history commands through dispatch_command over a real "history.db": the
// statistics from the daily roll-up, the page of entries with its search, and removal.
#include "src/commands/dispatch.h"
#include "src/commands/history_commands.h"
#include "src/store/history/history.h"
#include "src/store/notes/clock.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::commands {
namespace {

using store::history::History;
using testing::FakeHost;
using testing::make_call;

// Checks the history commands by their JSON answers, while the rows behind them are written
// straight into the same store. SetUp opens the database and registers the store on the fake host,
// so a command sent by name reads what save and exec have put there. Both sides share that one
// store behind its lock, which the helpers take and release within a call, so a test can seed rows
// and then dispatch. The streak test differs: it keeps the lock and calls read_dictation_stats
// directly, which lets it pass a fixed time.
constexpr std::int64_t kNow = 1'741'780'800'000; // a fixed moment for the streak
constexpr std::int64_t kDayMs = 86'400'000;

class HistoryCommands : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a missing
  // store. The opened database is moved into History, and the host and the fixture then share that
  // one object.
  void SetUp() override {
    auto db = store::history::open_history_db((dir / "history.db").string());
    ASSERT_TRUE(db) << db.error().message;
    store = std::make_shared<History>(std::move(*db));
    host->states().manage(store);
  }

  Answer call(std::string name, std::string_view json) {
    return testing::dispatch_now(std::move(name), json, host);
  }

  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. A refused command is recorded as a failure and its error JSON is still returned to
  // the caller.
  std::string ok(std::string name, const char *json) {
    Answer answer = call(name, json);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.json;
  }

  // The lock is released on return, so a command dispatched next can take it. A failed ASSERT
  // leaves only this helper, and the calling test goes on with the failure recorded.
  void exec(const std::string &sql) {
    auto locked = store->lock();
    auto done = locked->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // Goes through save_dictation instead of a plain INSERT, so the daily totals that
  // dictation_stats reads are filled as well. A failed save is reported and gives id 0.
  std::int64_t save(const char *text, std::int64_t at, std::int64_t words = 1) {
    auto locked = store->lock();
    store::history::NewDictation dictation;
    dictation.text = text;
    dictation.words = words;
    dictation.speaking_ms = 1000;
    auto id = store::history::save_dictation(locked.db(), dictation, at);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(0);
  }

  // Keeps the order of the answer, so comparing the vectors checks sorting and paging as well as
  // which entries matched.
  std::vector<std::int64_t> listed_ids(const char *args) {
    std::vector<std::int64_t> ids;
    for (const Json &row : Json::parse(ok("list_dictation_history", args)))
      ids.push_back(row["id"].get<std::int64_t>());
    return ids;
  }

  // Declared first and therefore destroyed last, after store and host have let go of the database
  // whose file lies in this directory.
  tessaly::testing::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<History> store;
};

// The first row gives 100 words in one minute, 100 wpm. Its 90000 ms saved fits 1500 ms of typing
// a word: 100 * 1500 - 60000. The second row gives 10 words in 20 s, 30 wpm, where 10 * 1500 -
// 20000 is negative and the answer stays at 0.
TEST_F(HistoryCommands, StatsComeFromTheDailyTotals) {
  EXPECT_EQ(ok("dictation_stats", "{}"), R"({"totalWords":0,"wpm":0,"streakDays":0,"savedMs":0})");
  struct Case {
    int words, speaking_ms;
    const char *answer; // day 1 of the epoch is long past: no streak
  };
  const Case cases[] = {
      {100, 60'000, R"({"totalWords":100,"wpm":100,"streakDays":0,"savedMs":90000})"},
      {10, 20'000, R"({"totalWords":10,"wpm":30,"streakDays":0,"savedMs":0})"},
  };
  for (const Case &c : cases) {
    // The totals add up over the table, so the row of the case before has to go first.
    exec("DELETE FROM daily");
    exec(
        fmt::format("INSERT INTO daily (day, words, speaking_ms, dictations) VALUES (1, {}, {}, 1)",
                    c.words, c.speaking_ms));
    EXPECT_EQ(ok("dictation_stats", "{}"), c.answer);
  }
}

TEST_F(HistoryCommands, StreakCountsBackFromTodayOrYesterday) {
  // Held to the end of the test, which is why the statements and read_dictation_stats below use
  // this handle and nothing is dispatched.
  auto locked = store->lock();
  // The 'localtime' modifier shifts the seconds to local time before the division, so this is the
  // number of the local day. At UTC, 1741780800 / 86400 gives 20159; at UTC+13 the same moment
  // gives 20160.
  auto today = locked->query_value<std::int64_t>(
      "SELECT CAST(strftime('%s', ?1 / 1000, 'unixepoch', 'localtime') AS INTEGER) / 86400", kNow);
  ASSERT_TRUE(today);
  struct Case {
    std::vector<std::int64_t> days_back;
    std::uint64_t streak;
  };
  // Days 0 and 1 count and the gap at 2 ends the run before day 3. A run may start yesterday, as
  // {1, 2} shows, but {2, 3} misses both today and yesterday and gives 0.
  const Case cases[] = {{{0, 1, 3}, 2}, {{1, 2}, 2}, {{2, 3}, 0}, {{0}, 1}, {{}, 0}};
  for (const Case &c : cases) {
    ASSERT_TRUE(locked->exec("DELETE FROM daily"));
    for (std::int64_t back : c.days_back) {
      ASSERT_TRUE(locked->execute("INSERT INTO daily (day, words, speaking_ms, dictations) "
                                  "VALUES (?1, 5, 1000, 1)",
                                  *today - back));
    }
    // Takes kNow as the current time, so the result does not depend on the day the test runs.
    auto stats = read_dictation_stats(locked.db(), kNow);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->streak_days, c.streak) << c.days_back.size();
  }
}

TEST_F(HistoryCommands, ListsNewestFirstWithSearchAndPaging) {
  // The first two share one timestamp on purpose: the later id must then come first, which gives
  // the order second, first, older.
  const std::int64_t first = save("Send the Budget", kNow);
  const std::int64_t second = save("lunch at noon", kNow);
  const std::int64_t older = save("budget review", kNow - kDayMs);
  exec(fmt::format("UPDATE dictations SET app_name = 'Mail', heard = 'budge it' WHERE id = {}",
                   older));

  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 0, "limit": 10})"),
            (std::vector<std::int64_t>{second, first, older}));
  // Upper case finds both "Send the Budget" and "budget review", so the search ignores case.
  EXPECT_EQ(listed_ids(R"({"search": "BUDGET", "offset": 0, "limit": 10})"),
            (std::vector<std::int64_t>{first, older}));
  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 1, "limit": 1})"),
            std::vector<std::int64_t>{first});
  // A limit of 0 and an offset past the last of the three entries are valid and give an empty
  // page, not an error.
  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 0, "limit": 0})"), std::vector<std::int64_t>{});
  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 3, "limit": 5})"), std::vector<std::int64_t>{});
  EXPECT_EQ(listed_ids(R"({"search": "budge it", "offset": 0, "limit": 5})"),
            std::vector<std::int64_t>{}); // what was heard is not searched

  // Compares the whole text, so key names, their order and the nulls of unset fields are all fixed
  // here. The doubled braces are fmt's escape for single ones.
  EXPECT_EQ(ok("list_dictation_history", R"({"search": "review", "offset": 0, "limit": 1})"),
            fmt::format(R"([{{"id":{},"at":{},"text":"budget review","appName":"Mail",)"
                        R"("words":1,"heard":"budge it"}}])",
                        older, kNow - kDayMs));
  EXPECT_EQ(ok("list_dictation_history", R"({"search": "lunch", "offset": 0, "limit": 1})"),
            fmt::format(R"([{{"id":{},"at":{},"text":"lunch at noon","appName":null,)"
                        R"("words":1,"heard":null}}])",
                        second, kNow));

  // In turn: a negative offset, a limit of 2^32, which is one more than 32 unsigned bits hold, a
  // null search and a missing offset. All must be refused rather than wrapped or defaulted.
  for (const char *bad :
       {R"({"search": "", "offset": -1, "limit": 5})",
        R"({"search": "", "offset": 0, "limit": 4294967296})",
        R"({"search": null, "offset": 0, "limit": 5})", R"({"search": "", "limit": 5})"}) {
    EXPECT_FALSE(call("list_dictation_history", bad).ok) << bad;
  }
}

TEST_F(HistoryCommands, DeleteRemovesTheEntryAndKeepsTheStats) {
  const std::int64_t id = save("one two three", kNow, 3);
  save("four", kNow, 1);
  // Taken after both saves and before the removal, as the text the later answer must equal. The
  // totals still count the three words of the deleted entry.
  const std::string stats = ok("dictation_stats", "{}");

  // An unknown id answers null like a real removal and leaves both entries in place.
  EXPECT_EQ(ok("delete_dictation", R"({"id": 999})"), "null");
  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 0, "limit": 10})").size(), 2u);
  EXPECT_EQ(ok("delete_dictation", fmt::format(R"({{"id": {}}})", id).c_str()), "null");
  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 0, "limit": 10})").size(), 1u);
  EXPECT_EQ(ok("dictation_stats", "{}"), stats);
  EXPECT_FALSE(call("delete_dictation", R"({"id": 1.5})").ok);
}

TEST_F(HistoryCommands, PurgeCountSaysHowManyANewValueDeletesAndDeletesNone) {
  // The command takes no time argument, so the entries are dated from the real clock and not from
  // kNow.
  const std::int64_t now = store::now_unix_ms();
  save("last month", now - 30 * kDayMs);
  save("last week", now - 7 * kDayMs);
  save("just now", now);
  struct Case {
    const char *args, *answer;
  };
  // The entries are 30, 7 and 0 days old. Keeping 3 days would delete the first two, 10 days only
  // the oldest and 60 days none, while 0 counts all three. A negative value counts nothing, and so
  // does the largest 64-bit number, whose length in milliseconds would not fit in 64 bits.
  const Case cases[] = {{R"({"days": 0})", "3"},  {R"({"days": 3})", "2"},
                        {R"({"days": 10})", "1"}, {R"({"days": 60})", "0"},
                        {R"({"days": -1})", "0"}, {R"({"days": 9223372036854775807})", "0"}};
  for (const Case &c : cases)
    EXPECT_EQ(ok("dictation_purge_count", c.args), c.answer) << c.args;
  // Asking for the count must leave all three entries listed.
  EXPECT_EQ(listed_ids(R"({"search": "", "offset": 0, "limit": 10})").size(), 3u);
  for (const char *bad : {R"({"days": 1.5})", R"({"days": "3"})", "{}"})
    EXPECT_FALSE(call("dictation_purge_count", bad).ok) << bad;
}

TEST_F(HistoryCommands, TheExcludedAppsOfAMissingKeyAreTheOnesHistoryKeepsOut) {
  const Json answer = Json::parse(ok("default_excluded_apps", "{}"));
  const Json &names = answer.at("names");
  // Comparing with the store's own list keeps the answer and the list that history uses from
  // drifting apart; the two names below pin down known members.
  EXPECT_EQ(names, Json(store::history::default_excluded_apps()));
  EXPECT_EQ(names.front(), "com.1password.1password");
  EXPECT_NE(std::find(names.begin(), names.end(), "gnome-terminal-server"), names.end());
  // Every name said to stand for another system's program is one of the list, and none of the
  // programs a Linux desktop runs is among them.
  const Json &elsewhere = answer.at("elsewhere");
  EXPECT_EQ(elsewhere, Json(store::history::excluded_apps_of_other_platforms()));
  for (const auto &name : elsewhere)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  for (const char *linux_program : {"KeePassXC", "1Password", "Bitwarden", "bash", "kitty", "pwsh"})
    EXPECT_EQ(std::find(elsewhere.begin(), elsewhere.end(), linux_program), elsewhere.end())
        << linux_program;
}

TEST_F(HistoryCommands, DatabaseFailuresAnswerTheDatabaseText) {
  // The tables are dropped while the database stays open, so the commands still find their store
  // and fail only inside SQLite.
  exec("DROP TABLE daily; DROP TABLE dictations");
  struct Case {
    const char *command, *args, *table;
  };
  const Case cases[] = {
      {"dictation_stats", "{}", "daily"},
      {"list_dictation_history", R"({"search": "", "offset": 0, "limit": 1})", "dictations"},
      {"delete_dictation", R"({"id": 1})", "dictations"},
      {"dictation_purge_count", R"({"days": 1})", "dictations"},
  };
  for (const Case &c : cases) {
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    // Looks for SQLite's message as a part of the answer, so text around it does not matter. The
    // table name shows which table the command failed on.
    EXPECT_NE(answer.json.find(fmt::format("no such table: {}", c.table)), std::string::npos)
        << c.command << ": " << answer.json;
  }
}

} // namespace
} // namespace tessaly::commands
