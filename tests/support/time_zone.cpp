/*
 * Converts between epoch milliseconds, local dates and instants through the C library, whose zone
 * is state shared by the whole process. After `move_to`, localtime_r need not notice the new TZ
 * until something runs tzset(), while mktime rereads it itself.
 */
#include "tests/support/time_zone.h"

#include <ctime>
#include <stdexcept>

namespace tessaly::testing {
namespace {

std::tm local_tm(std::int64_t ms) {
  // Rounds down before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain division would
  // give 0, the wrong second.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) throw std::runtime_error("localtime_r failed");
  return tm;
}

} // namespace

ScopedTimeZone::ScopedTimeZone(const std::string &zone)
    : env_(std::make_unique<ScopedEnv>("TZ", zone)) {
  tzset();
}

void ScopedTimeZone::move_to(const std::string &zone) {
  ::setenv("TZ", zone.c_str(), 1);
}

ScopedTimeZone::~ScopedTimeZone() {
  env_.reset();
  tzset();
}

std::string local_date(std::int64_t ms) {
  const std::tm tm = local_tm(ms);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::int64_t local_day_number(std::int64_t ms) {
  using namespace std::chrono;
  const std::tm tm = local_tm(ms);
  const year_month_day date{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                            day(static_cast<unsigned>(tm.tm_mday))};
  // The local date is counted as if it were UTC, so 1970-01-02 gives 1 in any zone.
  return sys_days(date).time_since_epoch().count();
}

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving applies.
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == static_cast<std::time_t>(-1)) throw std::runtime_error("mktime failed");
  return std::chrono::system_clock::from_time_t(seconds);
}

} // namespace tessaly::testing
