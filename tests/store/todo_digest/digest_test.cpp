// The daily to-do digest driven by a fake clock: the text, the 09:00 rule, the day file, and
// what happens when the to-dos cannot be read or the notification cannot be shown.
#include "src/store/todo_digest/digest.h"

#include "src/common/log.h"
#include "src/platform/fake/fake_notifier.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

namespace tessaly::store::todo_digest {
namespace {

using namespace std::chrono;
using platform::fake::FakeNotifier;
using store::todos::Todo;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// Collects the warnings written while it lives.
struct CapturedWarnings : LogSink {
  // Holds copies of the messages in the order they were written, so a test can check both the
  // wording and how often a warning came.
  std::vector<std::string> lines;
  void write(const LogRecord &record) override {
    if (record.level == LogLevel::Warn) lines.emplace_back(record.message);
  }
};
// Installs the sink on construction and puts the earlier one back on destruction. `sink` must be
// declared before `previous`, whose initialiser uses it. A test should declare the capture before
// the objects that log, so that it outlives them.
struct ScopedCapture {
  std::shared_ptr<CapturedWarnings> sink = std::make_shared<CapturedWarnings>();
  std::shared_ptr<LogSink> previous = set_log_sink(sink);
  ~ScopedCapture() { set_log_sink(previous); }
};

// The defaults describe an open to-do of the user's own, so a test spells out only what differs
// from that.
Todo todo(std::string text, std::optional<std::string> due, std::string owner = "me",
          std::string status = "open") {
  Todo view;
  view.text = std::move(text);
  view.due_date = std::move(due);
  view.owner = std::move(owner);
  view.status = std::move(status);
  return view;
}

// The same day as `at(12, ...)`, so texts built from this date and checks driven by the clock
// agree on what is due.
constexpr Date kToday{year(2025), month(3), day(12)};

// 2025-03-{day_of_month} at hh:mm:ss local time, in whatever zone the test runs.
system_clock::time_point at(int day_of_month, int hour, int minute = 0, int second = 0) {
  return tessaly::testing::local_time(2025, 3, day_of_month, hour, minute, second);
}

TEST(DigestText, PicksTheUsersOpenTodosDueTodayOrOverdue) {
  // The first three count: the owner is compared without regard to case or surrounding spaces. The
  // others each fail one condition: another owner, done, no date, or due later. "2025-3-5" lies in
  // the past but is not in the full padded form, so it is not counted.
  std::vector<Todo> todos = {
      todo("today", "2025-03-12"),
      todo("late 10", "2025-03-10", " Me "),
      todo("late 01", "2025-03-01", "ME"),
      todo("anna's", "2025-03-01", "Anna"),
      todo("done", "2025-03-01", "me", "done"),
      todo("no date", std::nullopt),
      todo("tomorrow", "2025-03-13"),
      todo("short form", "2025-3-5"),
  };
  // The names are ordered by due date, so "late 01" comes before "late 10" although it was given
  // after it.
  EXPECT_EQ(digest_text(kToday, todos),
            (Digest{"1 to-do due today, 2 overdue", "late 01 \u00b7 late 10 \u00b7 today"}));
  // With nothing due the answer is no digest at all, not one with an empty text.
  EXPECT_EQ(digest_text(kToday, {todo("tomorrow", "2025-03-13")}), std::nullopt);
}

TEST(DigestText, TitlesAndBodiesByCount) {
  struct Case {
    std::vector<Todo> todos;
    Digest digest;
  };
  // The body names at most three to-dos and counts the rest: five give "A · B · C and 2 more",
  // while exactly three get no suffix. The title leads with those due today, and when both counts
  // appear only the first carries the noun.
  const Case cases[] = {
      {{todo("A", "2025-03-12")}, {"1 to-do due today", "A"}},
      {{todo("A", "2025-03-12"), todo("B", "2025-03-12")}, {"2 to-dos due today", "A \u00b7 B"}},
      {{todo("A", "2025-03-11")}, {"1 to-do overdue", "A"}},
      {{todo("A", "2025-03-11"), todo("B", "2025-03-11"), todo("C", "2025-03-11")},
       {"3 to-dos overdue", "A \u00b7 B \u00b7 C"}},
      {{todo("A", "2025-03-11"), todo("B", "2025-03-11"), todo("C", "2025-03-12"),
        todo("D", "2025-03-12"), todo("E", "2025-03-12")},
       {"3 to-dos due today, 2 overdue", "A \u00b7 B \u00b7 C and 2 more"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(digest_text(kToday, c.todos), c.digest) << c.digest.title;
}

TEST(DigestDay, FileTextMustBeAFullDate) {
  // White space around the date is accepted, so a trailing newline in the day file does no harm.
  EXPECT_EQ(parse_day(" 2025-03-12\n"), kToday);
  // "2025-02-30" has the right shape but is no real day, and "2025-03-123" starts with a valid
  // date but runs on; both must be refused whole.
  for (const char *bad : {"", "2025-3-12", "2025-02-30", "garbage!!!", "2025/03/12", "2025-03-123"})
    EXPECT_EQ(parse_day(bad), std::nullopt) << bad;
  // Years are padded to four digits, which keeps the text in the form that `parse_day` requires.
  EXPECT_EQ(format_day(Date{year(7), month(1), day(2)}), "0007-01-02");
}

// A digest with its own store, notifier and day file in a temporary folder. `digest` is declared
// last because it is built from the members above it. The switch is a callback that reads
// `enabled` at the time of the call, so a test can flip the flag later; since it captures `this`,
// the object must stay where it was built.
struct Digester {
  TempDir dir;
  store::NotesStore store{store::testing::fresh_db()};
  FakeNotifier notifier;
  bool enabled = true;
  std::filesystem::path day_file = dir / "todo-digest-day";
  TodoDigest digest{DigestServices{store, notifier, [this] { return enabled; }, day_file}};

  Digester() { set_todos({todo("Pay rent", "2025-03-12")}); }

  // Replaces the to-do rows of the store.
  void set_todos(const std::vector<Todo> &todos) {
    // One lock covers the delete and the inserts, so the table is replaced in a single locked
    // stretch.
    auto locked = store.lock();
    store::testing::exec(locked.db(), "DELETE FROM todos");
    int position = 0;
    for (const auto &t : todos)
      store::testing::ok(locked->execute(
          "INSERT INTO todos (text, owner, due_date, status, position, origin, created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'manual', 0)",
          t.text, t.owner, t.due_date, t.status, ++position));
  }
  // Makes the to-do table unreadable (or readable again).
  void break_todos(bool broken) {
    // Renaming keeps the rows, so the same to-dos are back once the table is restored. The calls
    // must alternate, because each rename needs the table under the name the other one gave it.
    // The temporary lock lasts until the end of the statement.
    store::testing::exec(store.lock().db(), broken ? "ALTER TABLE todos RENAME TO away"
                                                   : "ALTER TABLE away RENAME TO todos");
  }

  // Returns a marker for a missing file, so that it cannot be confused with an empty one.
  std::string day() { return std::filesystem::exists(day_file) ? read_file(day_file) : "(none)"; }
};

TEST(DigestThread, FiresOnceADayAtTheFirstCheckFromNine) {
  Digester d;
  write_file(d.day_file, "2025-03-11");
  // Before nine nothing may happen, not even a write to the day file; otherwise the check at nine
  // would take the day as done.
  d.digest.check(at(12, 8, 30));
  d.digest.check(at(12, 8, 59, 59));
  EXPECT_TRUE(d.notifier.shown().empty());
  EXPECT_EQ(d.day(), "2025-03-11");
  // The check at exactly 09:00:00 fires and records the day, which keeps the two later checks of
  // the same day silent.
  d.digest.check(at(12, 9, 0, 0));
  d.digest.check(at(12, 9, 1));
  d.digest.check(at(12, 23, 59));
  EXPECT_EQ(d.notifier.shown(),
            (std::vector<FakeNotifier::Shown>{{"1 to-do due today", "Pay rent"}}));
  EXPECT_EQ(d.day(), "2025-03-12");
  // The same to-do is overdue the next day.
  d.digest.check(at(13, 9, 0));
  EXPECT_EQ(d.notifier.shown().size(), 2u);
  EXPECT_EQ(d.notifier.shown().back().title, "1 to-do overdue");
}

// The machine's zone changes while the application runs (a trip, a setting): the next check
// already reads the hour and the day in the new zone.
TEST(DigestThread, FollowsAChangeOfTimeZoneDuringTheRun) {
  tessaly::testing::ScopedTimeZone zone("UTC0");
  // The instants are fixed while the zone is UTC; only the zone moves afterwards.
  const auto two = at(12, 2, 0), a_minute_later = at(12, 2, 1);
  Digester d;
  d.digest.check(two);
  EXPECT_TRUE(d.notifier.shown().empty()) << "02:00 is before nine";
  zone.move_to("XST-9"); // nine hours ahead of UTC: 11:01
  // Only one minute has passed, so reaching nine o'clock depends entirely on reading the zone
  // again for this check.
  d.digest.check(a_minute_later);
  EXPECT_EQ(d.notifier.shown().size(), 1u);
  EXPECT_EQ(d.day(), "2025-03-12");
  zone.move_to("YST+9"); // nine hours behind: 17:00 the day before
  EXPECT_EQ(format_day(local_time_of(two).date), "2025-03-11");
}

TEST(DigestThread, DayFileDecidesAcrossRestarts) {
  struct Case {
    const char *what;
    std::optional<std::string> file;
    bool shows;
  };
  // The stored day is compared for equality with today, not for order. A later date therefore does
  // not silence the digest until that date comes round.
  const Case cases[] = {{"today already", "2025-03-12", false},
                        {"yesterday", "2025-03-11", true},
                        {"missing", std::nullopt, true},
                        {"garbage", "not a day", true},
                        {"a later day (clock set back)", "2025-04-01", true}};
  for (const auto &c : cases) {
    Digester d;
    if (c.file) write_file(d.day_file, *c.file);
    d.digest.check(at(12, 14));
    EXPECT_EQ(d.notifier.shown().size(), c.shows ? 1u : 0u) << c.what;
    // When a digest is shown, the file is overwritten with today. Otherwise it must keep its old
    // text; the one case that shows nothing has a file, so the optional is safe to read there.
    EXPECT_EQ(d.day(), c.shows ? "2025-03-12" : *c.file) << c.what;
  }
}

TEST(DigestThread, SwitchedOffItDoesNothingAndOnAgainItRunsThatMinute) {
  Digester d;
  d.enabled = false;
  d.digest.check(at(12, 10, 0));
  EXPECT_TRUE(d.notifier.shown().empty());
  // Being switched off must leave no record. If the day were written here, the check after
  // switching on would stay silent.
  EXPECT_EQ(d.day(), "(none)");
  d.enabled = true;
  d.digest.check(at(12, 10, 30));
  EXPECT_EQ(d.notifier.shown().size(), 1u);
}

TEST(DigestThread, NothingDueStillRecordsTheDay) {
  Digester d;
  d.set_todos({todo("Later", "2025-03-20")});
  d.digest.check(at(12, 9, 5));
  // This to-do falls due only after the check at 09:05 found nothing. The day is already recorded
  // by then, so the check at 09:06 must not show it.
  d.set_todos({todo("Now due", "2025-03-12")});
  d.digest.check(at(12, 9, 6));
  EXPECT_TRUE(d.notifier.shown().empty());
  EXPECT_EQ(d.day(), "2025-03-12");
}

TEST(DigestThread, AFailedNotificationIsRetriedAndTheDayKeptOpen) {
  Digester d;
  // The fake now refuses each notification until it is given another answer, and a refused one
  // does not appear in `shown()`.
  d.notifier.answer_show(fail("no notification server"));
  d.digest.check(at(12, 9, 0));
  d.digest.check(at(12, 9, 1));
  // The day is recorded only once a notification has gone through, which is what lets the check at
  // 09:02 try again.
  EXPECT_EQ(d.day(), "(none)");
  d.notifier.answer_show({});
  d.digest.check(at(12, 9, 2));
  d.digest.check(at(12, 9, 3));
  EXPECT_EQ(d.notifier.shown().size(), 1u);
  EXPECT_EQ(d.day(), "2025-03-12");
}

TEST(DigestThread, UnreadableTodosAreTriedEveryMinuteWarnedOnceAndNothingIsRecorded) {
  ScopedCapture capture;
  Digester d;
  d.break_todos(true);
  d.digest.check(at(12, 8, 0));
  d.digest.check(at(12, 9, 0));
  d.digest.check(at(12, 9, 1));
  EXPECT_EQ(d.day(), "(none)");
  // Both checks from nine on fail to read the table, yet only one warning is written.
  EXPECT_EQ(capture.sink->lines,
            std::vector<std::string>{"todo digest: could not read to-dos: no such table: todos"});
  d.break_todos(false);
  // The failed reads left the day open, so the first check after the table is back shows the
  // digest.
  d.digest.check(at(12, 9, 2));
  EXPECT_EQ(d.notifier.shown().size(), 1u);
}

TEST(DigestThread, UnwritableDayFileIsRememberedInMemory) {
  Digester d;
  std::filesystem::create_directories(d.day_file); // a folder in the file's place
  d.digest.check(at(12, 9, 0));
  d.digest.check(at(12, 9, 1));
  // The first check cannot save the day, so without a copy in memory the second would show the
  // digest again.
  EXPECT_EQ(d.notifier.shown().size(), 1u);
}

// There is nothing to expect here: the test passes if the destructor stops the thread and returns.
// `d` is declared first because the thread uses its store and notifier and must be gone before
// they are.
TEST(DigestThread, OwnedThreadStopsWhenDestroyed) {
  Digester d;
  DigestThread thread(DigestServices{d.store, d.notifier, nullptr, d.day_file});
}

TEST(TestDigest, AnswersWhetherANotificationWasShown) {
  Digester d;
  // The test digest takes the day as an argument and is given no day file, so it neither waits for
  // nine nor uses up the daily digest.
  EXPECT_EQ(send_test_digest(d.store, d.notifier, kToday), true);
  EXPECT_EQ(d.notifier.shown().size(), 1u);
  EXPECT_EQ(d.day(), "(none)");
  d.notifier.answer_show(fail("no notification server"));
  EXPECT_EQ(send_test_digest(d.store, d.notifier, kToday), false);
  d.notifier.answer_show({});
  // On 1 January the to-do due on 12 March is still ahead, so there is nothing to show. The
  // notifier was reset just before, so this false cannot come from a refused notification.
  EXPECT_EQ(send_test_digest(d.store, d.notifier, Date{year(2025), month(1), day(1)}), false);
  d.break_todos(true);
  auto failed = send_test_digest(d.store, d.notifier, kToday);
  // Only an unreadable table is an error; a refused notification and an empty digest both answer
  // false.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't read your to-dos.");
}

TEST(NotificationStatus, PermissionText) {
  FakeNotifier notifier;
  for (auto [permission, text] :
       std::vector<std::pair<platform::NotificationPermission, std::string>>{
           {platform::NotificationPermission::Allowed, "allowed"},
           {platform::NotificationPermission::Denied, "denied"},
           {platform::NotificationPermission::Unknown, "unknown"}}) {
    notifier.set_permission(permission);
    EXPECT_EQ(notification_status(notifier), text);
  }
}

// Only the JSON boolean true counts. The number 1 and the string "true" are not converted, and a
// missing setting, passed as a null pointer, leaves the digest off.
TEST(DigestSetting, OnlyTrueSwitchesItOn) {
  for (auto [json, on] : std::vector<std::pair<const char *, bool>>{
           {"true", true}, {"false", false}, {"1", false}, {"\"true\"", false}, {"null", false}}) {
    auto setting = nlohmann::json::parse(json);
    EXPECT_EQ(digest_enabled_from_setting(&setting), on) << json;
  }
  EXPECT_FALSE(digest_enabled_from_setting(nullptr));
}

} // namespace
} // namespace tessaly::store::todo_digest
