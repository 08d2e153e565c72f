// The digest text, the minute check, the thread that repeats it and the two commands.
#include "src/store/todo_digest/digest.h"

#include "src/common/files.h"
#include "src/common/local_time.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/common/unicode_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

namespace tessaly::store::todo_digest {
namespace {

// Turns the user's open to-dos into at most one notification text for a day and decides, minute by
// minute, whether it is still owed. DigestThread calls check, which weighs the setting, the last
// day recorded, the to-dos and the hour, then has digest_text build the words and the notifier
// show them. The last day lives both in memory and in a small file, and check goes by the later of
// the two. send_test_digest takes the same path from reading to showing but leaves that record
// untouched.
constexpr Logger logger{"brevant_desktop::todo_digest"};
constexpr std::int64_t kDigestHourSeconds = 9 * 3600;
constexpr std::string_view kReadFailed = "Couldn't read your to-dos.";

std::string todo_phrase(std::size_t count) {
  return fmt::format("{} to-do{}", count, count == 1 ? "" : "s");
}

// A file that is missing, unreadable or malformed gives nothing, which check takes as no day
// recorded.
std::optional<Date> read_day_file(const std::filesystem::path &file) {
  auto content = read_file_bytes(file);
  if (!content) return std::nullopt;
  return parse_day(*content);
}

Status write_day_file(const std::filesystem::path &file, Date day) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return fail("could not open {} for writing", file.string());
  out << format_day(day);
  // Closed before the last test, so that an error in flushing the buffered text is reported; the
  // destructor would swallow it.
  out.close();
  if (!out) return fail("could not write {}", file.string());
  return {};
}

Result<std::vector<store::todos::Todo>> read_todos(store::NotesStore &store) {
  // The lock ends with this function, so it is not held while a notification is shown.
  auto locked = store.lock();
  return store::todos::load_todos(locked.db());
}

} // namespace

std::optional<Date> parse_day(std::string_view text) {
  auto trimmed = text::trim(text);
  // Fixed width is required: "2024-05-03" passes, "2024-5-3" does not. It also keeps the indexes
  // used below inside the text.
  if (trimmed.size() != 10 || trimmed[4] != '-' || trimmed[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
      value = value * 10 + (trimmed[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  Date date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
            std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses well-formed days that do not exist, such as 2023-02-29 or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_day(Date day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

LocalTime local_time_of(std::chrono::system_clock::time_point instant) {
  // Every instant of this clock has a local time, so the empty fallback is never met.
  const std::tm local =
      local_calendar_time(std::chrono::system_clock::to_time_t(instant)).value_or(std::tm{});
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 4 is May 2024.
  // The seconds are those of the wall clock: 09:00:00 is 32400 even on a day when the clocks
  // change.
  return LocalTime{.date = Date{std::chrono::year(local.tm_year + 1900),
                                std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                std::chrono::day(static_cast<unsigned>(local.tm_mday))},
                   .seconds_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec};
}

bool digest_enabled_from_setting(const nlohmann::json *setting) {
  return setting && setting->is_boolean() && setting->get<bool>();
}

std::optional<Digest> digest_text(Date today, const std::vector<store::todos::Todo> &todos) {
  const std::string today_text = format_day(today);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto &todo : todos) {
    if (todo.status == "open" && store::todos::owner_is_me(todo.owner) && todo.due_date)
      pairs.emplace_back(*todo.due_date, todo.text);
  }
  // Oldest due date first; to-dos due the same day keep the order they were loaded in.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> names;
  std::size_t overdue = 0, due_today = 0;
  for (const auto &[due, text] : pairs) {
    // Dates are compared as text, which works because they are zero-padded with the year first.
    // Later dates enter neither loop and are not reported.
    if (due < today_text) {
      names.push_back(text);
      ++overdue;
    }
  }
  for (const auto &[due, text] : pairs) {
    if (due == today_text) {
      names.push_back(text);
      ++due_today;
    }
  }
  if (names.empty()) return std::nullopt;
  std::string body;
  // Five names A to E give "A · B · C and 2 more".
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
    if (i > 0) body += " \u00b7 ";
    body += names[i];
  }
  if (names.size() > 3) body += fmt::format(" and {} more", names.size() - 3);
  std::string title;
  if (overdue == 0) {
    title = fmt::format("{} due today", todo_phrase(due_today));
  } else if (due_today == 0) {
    title = fmt::format("{} overdue", todo_phrase(overdue));
  } else {
    title = fmt::format("{} due today, {} overdue", todo_phrase(due_today), overdue);
  }
  return Digest{.title = std::move(title), .body = std::move(body)};
}

void TodoDigest::check(std::chrono::system_clock::time_point now) {
  const bool enabled = services_.enabled && services_.enabled();
  const auto file_day = read_day_file(services_.day_file);
  std::optional<Date> last_day = remembered_;
  // After a failed save the file still holds an older day and memory prevents a second showing;
  // after a restart memory is empty and the file decides.
  if (file_day && (!last_day || *file_day > *last_day)) last_day = file_day;
  const LocalTime local = local_time_of(now);
  if (!enabled) return;
  // Read before the hour and the day are looked at, so a failing store is logged at any time of
  // day while the digest is on.
  auto todos = read_todos(services_.store);
  if (!todos) {
    // Once per spell of failures, not once a minute.
    if (!read_failure_logged_)
      logger.warn("todo digest: could not read to-dos: {}", todos.error().message);
    read_failure_logged_ = true;
    return;
  }
  read_failure_logged_ = false;
  // Equality, not order: a recorded day later than today, as after the clock was set back, does
  // not hold the digest up.
  if (local.seconds_of_day < kDigestHourSeconds || last_day == local.date) return;
  if (auto digest = digest_text(local.date, *todos)) {
    if (auto shown = services_.notifier.show(digest->title, digest->body); !shown) {
      if (!show_failure_logged_)
        logger.warn("todo digest: could not show the notification: {}", shown.error().message);
      show_failure_logged_ = true;
      // Leaves the day unrecorded, so the next check tries again.
      return;
    }
    show_failure_logged_ = false;
  }
  // Also reached when nothing was due: a to-do added later today then waits for tomorrow's digest.
  // A failed save is only logged, since remembered_ still stops a repeat in this run.
  if (auto saved = write_day_file(services_.day_file, local.date); !saved)
    logger.warn("todo digest: could not save the day: {}", saved.error().message);
  remembered_ = local.date;
}

DigestThread::DigestThread(DigestServices services) : digest_(std::move(services)) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The wait comes before the check, and the predicate keeps a spurious wake-up from ending it
      // early.
      if (wake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; })) return;
      // Released during the check so the destructor can set stopping_ meanwhile; the next wait
      // sees it and returns at once.
      lock.unlock();
      digest_.check(std::chrono::system_clock::now());
      lock.lock();
    }
  });
}

DigestThread::~DigestThread() {
  {
    // Set under the mutex, or the change could fall between the thread's test and its sleep, and
    // the wake-up would be lost for up to a minute.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a check in progress, which still uses digest_ and the services it refers to.
  thread_.join();
}

Result<bool, std::string> send_test_digest(store::NotesStore &store, platform::Notifier &notifier,
                                           Date today) {
  auto todos = read_todos(store);
  if (!todos) {
    logger.warn("todo digest: could not read to-dos: {}", todos.error().message);
    return tl::unexpected(std::string(kReadFailed));
  }
  auto digest = digest_text(today, *todos);
  if (!digest) return false;
  if (auto shown = notifier.show(digest->title, digest->body); !shown) {
    logger.warn("todo digest: could not show the notification: {}", shown.error().message);
    return false;
  }
  return true;
}

Result<bool, std::string> send_test_digest(store::NotesStore &store, platform::Notifier &notifier) {
  return send_test_digest(store, notifier, local_time_of(std::chrono::system_clock::now()).date);
}

std::string notification_status(platform::Notifier &notifier) {
  const auto permission = run_blocking([&notifier] { return notifier.permission(); });
  if (!permission) return "unknown";
  return std::string(platform::to_string(*permission));
}

} // namespace tessaly::store::todo_digest
