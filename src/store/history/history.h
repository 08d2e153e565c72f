// The dictation history, "history.db": one row per pasted dictation and a roll-up per local
// calendar day that outlives the rows, so all-time statistics survive the hourly purge.
// Opening creates or upgrades the file (columns added one by one, the roll-up built once from
// the existing rows, then one compaction that moves "PRAGMA user_version" to 1).
//
// `History` holds the one connection behind a mutex; every caller holds the lock for its whole
// call. Times are Unix milliseconds; local days come from SQLite's 'localtime' (the C
// library's time zone).
#pragma once

#include "src/common/timer.h"
#include "src/db/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::store::history {

// Its own type, so the application's state registry tells it from the other stores.
class History : public db::LockedDatabase {
public:
  using LockedDatabase::LockedDatabase;
};

inline constexpr std::int64_t kHistoryVersion = 1;
inline constexpr std::int64_t kDefaultHistoryDays = 14;

Result<db::Connection> open_history_db(const std::string &path);

// Start-up: opens `path` under the lock and swaps it in; on failure the current (in-memory)
// connection stays and the error is returned for the log.
Status open_history_file(History &history, const std::string &path);

struct DictationRow {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string text;
  std::optional<std::string> app_name;
  std::int64_t words = 0;
  std::optional<std::string> heard;
  bool operator==(const DictationRow &) const = default;
};

// Newest first (time, then id, descending); `query` is a substring of the text with ASCII
// letters compared without case (an empty query matches every row).
Result<std::vector<DictationRow>> search_dictations(db::Connection &db, std::string_view query,
                                                    std::uint32_t offset, std::uint32_t limit);
// How many rows `search_dictations` finds without a limit.
Result<std::int64_t> count_dictations(db::Connection &db, std::string_view query);

// {"id","at","text","appName","words","heard"}, absent values as null.
nlohmann::ordered_json dictation_row_value(const DictationRow &row);
nlohmann::ordered_json dictation_rows_value(const std::vector<DictationRow> &rows);

struct NewDictation {
  std::string text;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::int64_t words = 0;
  std::int64_t speaking_ms = 0;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::string> heard;
};

// The saver: the day's roll-up and the row in one transaction, both at `at_ms`.
Result<std::int64_t> save_dictation(db::Connection &db, const NewDictation &dictation,
                                    std::int64_t at_ms);

// The user's rating of a dictation's polish (none clears it); a row that is gone changes nothing.
Status set_polish_rating(db::Connection &db, std::int64_t id, std::optional<std::int64_t> rating);

// A polish (or its undo or retry) replaced a row's text: "text" and "words" follow, and "heard"
// keeps the text the row had before its first change. A row that is gone changes nothing.
Status set_dictation_text(db::Connection &db, std::int64_t id, std::string_view text,
                          std::int64_t words);

// The process-wide kept-days value: 0 turns the history off, a negative value keeps all.
std::int64_t history_days();
void set_history_days(std::int64_t days);
// The "historyDays" setting: a JSON integer that fits 64 bits signed, else 14.
std::int64_t history_days_from_setting(const nlohmann::json *setting);

// Deletes the rows saved at or before `now_ms` minus the kept days; failures are logged.
void purge_dictations(History &history, std::int64_t now_ms);
void purge_dictations(History &history);
// How many rows a purge would delete at `now_ms` were `days` the kept days: the settings page
// asks before a new value deletes anything.
Result<std::int64_t> count_purged_dictations(db::Connection &db, std::int64_t days,
                                             std::int64_t now_ms);

// The hourly purge: runs one purge now, then every hour for as long as the timer lives.
Timer start_history_purge(std::shared_ptr<History> history);

// The applications whose dictations stay out of the history unless the user says otherwise:
// password managers and terminals.
const std::vector<std::string> &default_excluded_apps();
// The names of that list and of a user's list that only ever name a program of another system
// (an application identifier of another desktop, a Windows console): the settings page does not
// show them, and keeps them when the user edits the list.
const std::vector<std::string> &excluded_apps_of_other_platforms();

} // namespace tessaly::store::history
