// "history.db": schema upgrade at open, the daily roll-up, the paged search and the purge.
#include "src/store/history/history.h"

#include "src/common/log.h"
#include "src/store/notes/clock.h"
#include "src/store/notes/schema.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <optional>

namespace tessaly::store::history {
namespace {

// Keeps dictations in two tables that are written together but shrink apart: a save adds a row to
// dictations and adds its counts to that day's line in daily, while the purge deletes from
// dictations alone. open_history_db has to run first, because the later statements name columns
// and a table that it creates. Functions given a Connection rely on the caller's lock; those given
// a History lock it themselves. The kept-days value is shared by the whole process and read afresh
// at each purge.
constexpr Logger logger{"brevant_desktop::history"};
// A fixed 24 hours, so the purge cutoff rolls with the time of day, unlike the calendar days of
// the roll-up.
constexpr std::int64_t kDayMs = 86'400'000;

// Atomic because the setter writes it without taking the History lock that a purge holds while
// reading it.
std::atomic<std::int64_t> g_history_days{kDefaultHistoryDays};

// The newest time a purge keeping `days` deletes, or none when it deletes nothing: a negative
// value keeps all, and one too large for the clock's range saturates to keeping everything
// rather than wrapping around.
std::optional<std::int64_t> purge_bound(std::int64_t days, std::int64_t now_ms) {
  if (days < 0) return std::nullopt;
  std::int64_t keep_ms = 0;
  // With 14 days keep_ms is 1,209,600,000. With 0 days it is 0, so the bound is now_ms itself and
  // every row up to now goes. From 106,751,991,168 days on the product no longer fits 64 bits.
  if (__builtin_mul_overflow(days, kDayMs, &keep_ms)) return std::nullopt;
  std::int64_t bound = 0;
  // keep_ms is not negative here, so this can overflow only for a now_ms before 1970.
  if (__builtin_sub_overflow(now_ms, keep_ms, &bound)) return std::nullopt;
  return bound;
}

// IF NOT EXISTS leaves an existing table as it is, so a column added to this text would not reach
// an existing file. New columns belong in kAddedColumns, which serves new and old files alike.
constexpr std::string_view kCreateBase =
    "CREATE TABLE IF NOT EXISTS dictations (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, "
    "text TEXT NOT NULL, app_name TEXT, bundle_id TEXT, words INTEGER NOT NULL, "
    "speaking_ms INTEGER NOT NULL); "
    "CREATE INDEX IF NOT EXISTS dictations_at ON dictations(at);";

// The local day number of a time in milliseconds bound as ?1.
constexpr std::string_view kLocalDay =
    "CAST(strftime('%s', ?1 / 1000, 'unixepoch', 'localtime') AS INTEGER) / 86400";

struct AddedColumn {
  std::string_view name;
  std::string_view type;
};
// Nullable and without a default: SQLite then accepts ADD COLUMN on a filled table, and the rows
// already there read as null.
constexpr AddedColumn kAddedColumns[] = {
    {"latency_ms", "INTEGER"}, {"heard", "TEXT"}, {"polish_rating", "INTEGER"}};

// Checks each column by itself, so an upgrade that stopped halfway goes on at the next open.
// SQLite refuses to add a column that already exists, hence the lookup first.
Status add_missing_columns(db::Connection &db) {
  for (const auto &column : kAddedColumns) {
    TRY(present, db.query_optional<std::int64_t>(
                     "SELECT 1 FROM pragma_table_info('dictations') WHERE name = ?1", column.name));
    if (!present)
      TRY_VOID(db.exec(
          fmt::format("ALTER TABLE dictations ADD COLUMN {} {}", column.name, column.type)));
  }
  return {};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, since an empty string is found at every position and the loop
  // would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The existence of the table is the only sign that the roll-up was built. It cannot be rebuilt
// later without loss, because purged rows are missing from dictations.
Status build_daily_rollup(db::Connection &db) {
  TRY(present, db.query_optional<std::int64_t>(
                   "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'daily'"));
  if (present) return {};
  // Creation and filling commit together; a table left empty by a failed INSERT would pass for a
  // finished roll-up at the next open.
  TRY(tx, db::Transaction::begin(db));
  // The day expression shifts the time to local seconds before dividing: at = 82,800,000 in a
  // UTC+2 zone gives 82,800 + 7,200 = 90,000 seconds, which is day 1. GROUP BY 1 groups by that
  // day, and an empty dictations table gives no groups, so no null sums meet the NOT NULL columns.
  TRY_VOID(db.exec(fmt::format(
      "CREATE TABLE daily (day INTEGER PRIMARY KEY, words INTEGER NOT NULL, "
      "speaking_ms INTEGER NOT NULL, dictations INTEGER NOT NULL); "
      "INSERT INTO daily SELECT {}, SUM(words), SUM(speaking_ms), COUNT(*) FROM dictations "
      "GROUP BY 1;",
      replace_all(std::string(kLocalDay), "?1", "at"))));
  return tx.commit();
}

// Reads by position, so the order must match the column list in search_dictations.
Result<DictationRow> read_dictation_row(const db::Statement &row) {
  TRY(id, row.get<std::int64_t>(0));
  TRY(at, row.get<std::int64_t>(1));
  TRY(text, row.get<std::string>(2));
  TRY(app_name, row.get<std::optional<std::string>>(3));
  TRY(words, row.get<std::int64_t>(4));
  TRY(heard, row.get<std::optional<std::string>>(5));
  return DictationRow{.id = id,
                      .at = at,
                      .text = std::move(text),
                      .app_name = std::move(app_name),
                      .words = words,
                      .heard = std::move(heard)};
}

template <class T> nlohmann::ordered_json or_null(const std::optional<T> &value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

Result<db::Connection> open_history_db(const std::string &path) {
  TRY(db, db::Connection::open(path, db::OpenMode::ReadWriteCreate));
  store::apply_connection_pragmas(db);
  TRY_VOID(db.exec(kCreateBase));
  TRY_VOID(add_missing_columns(db));
  TRY_VOID(build_daily_rollup(db));
  TRY(version, store::read_user_version(db));
  // Runs after the roll-up has committed, since SQLite refuses VACUUM inside a transaction.
  if (version < kHistoryVersion) {
    // The version follows VACUUM in the text so that it marks a finished compaction. A failure is
    // only logged, as the tables are usable without it. The 1 must keep step with kHistoryVersion,
    // or files would be compacted at each open.
    if (auto vacuum = db.exec("VACUUM; PRAGMA user_version = 1;"); !vacuum)
      logger.warn("history: vacuum failed: {}", vacuum.error().message);
  }
  return db;
}

Status open_history_file(History &history, const std::string &path) {
  // Taken before the file is opened, so other callers wait through the upgrade and compaction and
  // then find the new connection.
  auto locked = history.lock();
  TRY(db, open_history_db(path));
  locked.db() = std::move(db);
  return {};
}

Result<std::vector<DictationRow>> search_dictations(db::Connection &db, std::string_view query,
                                                    std::uint32_t offset, std::uint32_t limit) {
  // instr takes % and _ in the query literally, which LIKE would not. The id settles the order of
  // rows with equal times, so pages do not overlap while the table is unchanged: limit 20 with
  // offset 40 gives rows 41 to 60.
  return db.collect<DictationRow>("SELECT id, at, text, app_name, words, heard FROM dictations "
                                  "WHERE instr(lower(text), lower(?3)) > 0 "
                                  "ORDER BY at DESC, id DESC LIMIT ?1 OFFSET ?2",
                                  read_dictation_row, static_cast<std::int64_t>(limit),
                                  static_cast<std::int64_t>(offset), query);
}

// The condition must stay the same as in search_dictations, or the total would not fit the pages.
Result<std::int64_t> count_dictations(db::Connection &db, std::string_view query) {
  return db.query_value<std::int64_t>(
      "SELECT count(*) FROM dictations WHERE instr(lower(text), lower(?1)) > 0", query);
}

nlohmann::ordered_json dictation_row_value(const DictationRow &row) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["id"] = row.id;
  value["at"] = row.at;
  value["text"] = row.text;
  value["appName"] = or_null(row.app_name);
  value["words"] = row.words;
  value["heard"] = or_null(row.heard);
  return value;
}

nlohmann::ordered_json dictation_rows_value(const std::vector<DictationRow> &rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &row : rows)
    list.push_back(dictation_row_value(row));
  return list;
}

Status set_polish_rating(db::Connection &db, std::int64_t id, std::optional<std::int64_t> rating) {
  return db.execute("UPDATE dictations SET polish_rating = ?2 WHERE id = ?1", id, rating)
      .map([](auto &&) {});
}

Status set_dictation_text(db::Connection &db, std::int64_t id, std::string_view text,
                          std::int64_t words) {
  // SQLite evaluates the right-hand sides against the old row, so heard receives the text from
  // before this update. With text "a b" and heard null, setting "A b." stores heard "a b"; a
  // second change finds heard filled and leaves it.
  return db
      .execute("UPDATE dictations SET heard = COALESCE(heard, text), text = ?2, words = ?3 "
               "WHERE id = ?1",
               id, text, words)
      .map([](auto &&) {});
}

Result<std::int64_t> save_dictation(db::Connection &db, const NewDictation &dictation,
                                    std::int64_t at_ms) {
  TRY(tx, db::Transaction::begin(db));
  // The first save of a day inserts the line with a count of 1; later ones add to it. Saves of 120
  // and 30 words leave words 150 and dictations 2. Plain names mean the stored line, excluded the
  // new values, and ?1 sits inside kLocalDay.
  TRY_VOID(db.execute(fmt::format("INSERT INTO daily (day, words, speaking_ms, dictations) "
                                  "VALUES ({}, ?2, ?3, 1) ON CONFLICT(day) DO UPDATE SET "
                                  "words = words + excluded.words, speaking_ms = speaking_ms + "
                                  "excluded.speaking_ms, dictations = dictations + 1",
                                  kLocalDay),
                      at_ms, dictation.words, dictation.speaking_ms));
  TRY_VOID(db.execute("INSERT INTO dictations (at, text, app_name, bundle_id, words, "
                      "speaking_ms, latency_ms, heard) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      at_ms, dictation.text, dictation.app_name, dictation.bundle_id,
                      dictation.words, dictation.speaking_ms, dictation.latency_ms,
                      dictation.heard));
  // Must follow the dictations insert directly: after the daily insert it could give a day number,
  // because day is that table's rowid.
  const std::int64_t id = db.last_insert_rowid();
  TRY_VOID(tx.commit());
  return id;
}

std::int64_t history_days() {
  return g_history_days.load();
}

void set_history_days(std::int64_t days) {
  g_history_days.store(days);
}

std::int64_t history_days_from_setting(const nlohmann::json *setting) {
  if (setting && setting->is_number_integer()) {
    // A value above the signed maximum would turn negative in the cast and so mean "keep all"; it
    // gets the default instead. A fraction, a string or a null pointer ends at the default too.
    if (setting->is_number_unsigned()) {
      auto value = setting->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value);
      return kDefaultHistoryDays;
    }
    return setting->get<std::int64_t>();
  }
  return kDefaultHistoryDays;
}

void purge_dictations(History &history, std::int64_t now_ms) {
  auto locked = history.lock();
  const auto bound = purge_bound(history_days(), now_ms);
  if (!bound) return;
  // Leaves daily alone, which is what keeps the totals of purged days.
  if (auto purged = locked->execute("DELETE FROM dictations WHERE at <= ?1", *bound); !purged)
    logger.warn("history: purge failed: {}", purged.error().message);
}

void purge_dictations(History &history) {
  purge_dictations(history, store::now_unix_ms());
}

// Shares purge_bound and the `at <= ?1` condition with purge_dictations; change both together, or
// the number announced would differ from the rows deleted.
Result<std::int64_t> count_purged_dictations(db::Connection &db, std::int64_t days,
                                             std::int64_t now_ms) {
  const auto bound = purge_bound(days, now_ms);
  if (!bound) return std::int64_t{0};
  return db.query_value<std::int64_t>("SELECT COUNT(*) FROM dictations WHERE at <= ?1", *bound);
}

Timer start_history_purge(std::shared_ptr<History> history) {
  // The captured shared_ptr keeps the History alive for as long as the timer holds the callback.
  auto run = [history] {
    const auto started = std::chrono::steady_clock::now();
    purge_dictations(*history);
    logger.debug("startup: history purge took {}",
                 format_duration(std::chrono::steady_clock::now() - started));
  };
  // Runs on the calling thread before the timer exists, and has to come before `run` is moved
  // away.
  run();
  return Timer::every("history-purge", std::chrono::hours(1), std::move(run));
}

const std::vector<std::string> &default_excluded_apps() {
  static const std::vector<std::string> names = {
      "com.1password.1password", "com.agilebits.onepassword7", "com.bitwarden.desktop",
      "com.apple.keychainaccess", "com.apple.Terminal", "com.googlecode.iterm2", "1Password",
      "Bitwarden", "KeePass", "KeePassXC", "Dashlane", "LastPass", "Enpass", "ProtonPass",
      "NordPass", "WindowsTerminal", "cmd", "powershell", "pwsh", "conhost", "OpenConsole", "wsl",
      "bash", "mintty", "wezterm-gui", "alacritty", "kitty", "ghostty", "warp", "conemu64",
      "conemu",
      // The same kinds of programs by their Linux process names; KeePassXC, 1Password,
      // Bitwarden, Alacritty and Kitty are matched by the rows above, case ignored.
      "gnome-terminal-server", "konsole", "xterm", "uxterm", "xfce4-terminal", "mate-terminal",
      "lxterminal", "qterminal", "tilix", "terminator", "foot", "urxvt", "rxvt", "st",
      "terminology", "kgx", "ptyxis", "guake", "tilda", "sakura", "keepassx", "seahorse",
      "kwalletmanager5", "proton-pass", "warp-terminal"};
  return names;
}

// Each name here also stands in default_excluded_apps, so a change of spelling there has to be
// made here as well.
const std::vector<std::string> &excluded_apps_of_other_platforms() {
  // Application identifiers of another desktop and programs that only run on other systems:
  // kept in the list, which settings files of other builds share, but never a program here.
  static const std::vector<std::string> names = {"com.1password.1password",
                                                 "com.agilebits.onepassword7",
                                                 "com.bitwarden.desktop",
                                                 "com.apple.keychainaccess",
                                                 "com.apple.Terminal",
                                                 "com.googlecode.iterm2",
                                                 "Dashlane",
                                                 "LastPass",
                                                 "WindowsTerminal",
                                                 "cmd",
                                                 "powershell",
                                                 "conhost",
                                                 "OpenConsole",
                                                 "wsl",
                                                 "mintty",
                                                 "conemu64",
                                                 "conemu"};
  return names;
}

} // namespace tessaly::store::history
