// Statistics are worked out from the per-day roll-up alone, so deleting or purging entries
// never lowers them; the streak counts back from today, or from yesterday when nothing was
// dictated yet today.
#include "src/commands/history_commands.h"

#include "src/commands/handler.h"
#include "src/store/history/history.h"
#include "src/store/notes/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tessaly::commands {

namespace {

// The local day number, as the dictation saver files rows in the roll-up.
constexpr std::string_view kTodaySql =
    "SELECT CAST(strftime('%s', ?1 / 1000, 'unixepoch', 'localtime') AS INTEGER) / 86400";

constexpr std::int64_t kTypingMsPerWord = 1'500; // typing at 40 words a minute

using HistoryRef = std::shared_ptr<store::history::History>;

// With days 10, 11 and 12 on file and today 13, counting starts at 12 and gives 3. With today 14
// it starts at 13, finds nothing and gives 0. `days` and `today` must use the same local day
// numbering.
std::uint64_t streak_from(const std::set<std::int64_t> &days, std::int64_t today) {
  std::int64_t day = days.contains(today) ? today : today - 1;
  std::uint64_t streak = 0;
  while (days.contains(day)) {
    ++streak;
    --day;
  }
  return streak;
}

} // namespace

// Runs several queries on one connection; `dictation_stats` keeps the history locked around the
// call, so the totals and the day list belong together. The first failing query ends it with that
// error.
Result<DictationStats> read_dictation_stats(db::Connection &db, std::int64_t now_ms) {
  // SUM over an empty table is NULL, so COALESCE turns it into 0 and the integer reads below work
  // before the first dictation.
  TRY(totals, db.query("SELECT COALESCE(SUM(words), 0), COALESCE(SUM(speaking_ms), 0) "
                       "FROM daily"));
  TRY(has_row, totals.step());
  std::int64_t words = 0;
  std::int64_t speaking_ms = 0;
  if (has_row) {
    TRY(w, totals.get<std::int64_t>(0));
    TRY(s, totals.get<std::int64_t>(1));
    words = w;
    speaking_ms = s;
  }
  // 'localtime' shifts the seconds by the zone's offset before the division, so the day changes at
  // local midnight. For example, 84,600,000 ms is 23:30 UTC on day 0; one hour east it becomes
  // 88,200 s, which is day 1.
  TRY(today, db.query_value<std::int64_t>(kTodaySql, now_ms));
  TRY(day_list, db.query_column<std::int64_t>("SELECT day FROM daily"));
  const std::set<std::int64_t> days(day_list.begin(), day_list.end());

  DictationStats stats;
  stats.total_words = words;
  // Without speaking time there is nothing to divide by, and `wpm` keeps its initial value.
  // Multiplying first keeps the precision: 300 words in 120,000 ms give 18,000,000 / 120,000 =
  // 150; any remainder is cut off.
  if (speaking_ms != 0) {
    stats.wpm =
        static_cast<std::uint64_t>(words) * 60'000u / static_cast<std::uint64_t>(speaking_ms);
  }
  std::int64_t saved = 0;
  // Time saved is the typing time less the speaking time: 300 words take 450,000 ms to type, so
  // 120,000 ms of speech saves 330,000. If either step overflows, `saved_ms` keeps its initial
  // value. Speech slower than typing, such as 10 words in 20,000 ms, would give -5,000 and is
  // raised to 0.
  if (!__builtin_mul_overflow(words, kTypingMsPerWord, &saved) &&
      !__builtin_sub_overflow(saved, speaking_ms, &saved)) {
    stats.saved_ms = std::max<std::int64_t>(saved, 0);
  }
  stats.streak_days = streak_from(days, today);
  return stats;
}

// The doubled braces are fmt's escapes for literal ones. The values are all numbers, so nothing
// needs JSON escaping.
std::string dictation_stats_json(const DictationStats &stats) {
  return fmt::format(R"({{"totalWords":{},"wpm":{},"streakDays":{},"savedMs":{}}})",
                     stats.total_words, stats.wpm, stats.streak_days, stats.saved_ms);
}

void dictation_stats(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const HistoryRef &history) -> TextOutcome {
        auto locked = history->lock();
        auto stats = read_dictation_stats(locked.db(), store::now_unix_ms());
        if (!stats) return refuse(stats.error());
        return JsonText{dictation_stats_json(*stats)};
      },
      StateOf<store::history::History>{"history"});
}

void list_dictation_history(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const HistoryRef &history, const std::string &search, std::uint32_t offset,
         std::uint32_t limit) -> TextOutcome {
        // The inner lambda limits the lock to the search; it is released before the rows are
        // turned into JSON, so a long page of results does not hold up other users of the history.
        auto rows = [&] {
          auto locked = history->lock();
          return store::history::search_dictations(locked.db(), search, offset, limit);
        }();
        if (!rows) return refuse(rows.error());
        // `ordered_json` keeps the members in the order they were added, and `replace` lets a row
        // with invalid UTF-8 through with replacement characters instead of throwing.
        return JsonText{store::history::dictation_rows_value(*rows).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
      },
      StateOf<store::history::History>{"history"}, Arg<std::string>{"search"},
      Arg<std::uint32_t>{"offset"}, Arg<std::uint32_t>{"limit"});
}

void delete_dictation(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const HistoryRef &history, std::int64_t id) -> Outcome {
        auto locked = history->lock();
        // An id that matches no row is not an error in SQL, so deleting the same entry twice
        // answers null both times.
        return null_or_refusal(locked->execute("DELETE FROM dictations WHERE id = ?1", id));
      },
      StateOf<store::history::History>{"history"}, Arg<std::int64_t>{"id"});
}

void dictation_purge_count(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const HistoryRef &history, std::int64_t days) -> Outcome {
        auto locked = history->lock();
        auto count =
            store::history::count_purged_dictations(locked.db(), days, store::now_unix_ms());
        // Passes on only the message, so this rejection is always a plain string, even for an
        // error kind that `refuse(const Error &)` would send as an object.
        if (!count) return refuse(count.error().message);
        return Json(*count);
      },
      StateOf<store::history::History>{"history"}, Arg<std::int64_t>{"days"});
}

void default_excluded_apps(CommandCall call) {
  run_at_once(std::move(call), []() -> Outcome {
    return Json{{"names", store::history::default_excluded_apps()},
                {"elsewhere", store::history::excluded_apps_of_other_platforms()}};
  });
}

} // namespace tessaly::commands
