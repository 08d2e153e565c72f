// The daily to-do digest: once a day, at the first check at or after 09:00 local time, a
// notification sums up the user's own open to-dos due today or overdue. The thread checks once
// a minute; the last day shown is kept in memory and in the file "todo-digest-day" ("%Y-%m-%d")
// so a restart does not show it twice. A day counts as done only once its notification was
// shown (or there was nothing to report); a failed notification is tried again next minute.
//
// `TodoDigest::check` is one minute's work with the clock passed in, so tests drive the days
// with a fake clock; `DigestThread` owns the thread that calls it every minute.
#pragma once

#include "src/platform/notifier.h"
#include "src/store/notes/notes_store.h"
#include "src/store/todos/todo_store.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::store::todo_digest {

using Date = std::chrono::year_month_day;

struct Digest {
  std::string title;
  std::string body;
  bool operator==(const Digest &) const = default;
};

std::optional<Digest> digest_text(Date today, const std::vector<store::todos::Todo> &todos);

// "%Y-%m-%d"; nothing for text that is not such a date (white space around it allowed).
std::optional<Date> parse_day(std::string_view text);
std::string format_day(Date day);

// The local calendar date and seconds since local midnight of an instant.
struct LocalTime {
  Date date;
  std::int64_t seconds_of_day = 0;
};
LocalTime local_time_of(std::chrono::system_clock::time_point instant);

// The "todoDigest" setting: on only for the JSON value true.
bool digest_enabled_from_setting(const nlohmann::json *setting);

struct DigestServices {
  store::NotesStore &store;
  platform::Notifier &notifier;
  std::function<bool()> enabled; // reads "todoDigest"
  std::filesystem::path day_file;
};

class TodoDigest {
public:
  explicit TodoDigest(DigestServices services) : services_(std::move(services)) {}
  // Steps 2 to 9 of one minute: setting, day file, to-dos, hour, digest.
  void check(std::chrono::system_clock::time_point now);

private:
  DigestServices services_;
  std::optional<Date> remembered_;
  bool read_failure_logged_ = false;
  bool show_failure_logged_ = false;
};

// The digest thread: checks one minute after start and every minute after, until destroyed.
class DigestThread {
public:
  explicit DigestThread(DigestServices services);
  ~DigestThread();
  DigestThread(const DigestThread &) = delete;
  DigestThread &operator=(const DigestThread &) = delete;

private:
  TodoDigest digest_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// "send_test_digest": true when a digest was shown; false when there was nothing to report or
// the notification could not be shown. Ignores the setting, the hour and the day file.
Result<bool, std::string> send_test_digest(store::NotesStore &store, platform::Notifier &notifier,
                                           Date today);
Result<bool, std::string> send_test_digest(store::NotesStore &store, platform::Notifier &notifier);

// "notification_status": the permission read on the blocking pool; "unknown" when that fails.
std::string notification_status(platform::Notifier &notifier);

} // namespace tessaly::store::todo_digest
