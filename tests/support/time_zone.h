// Time zones in tests. The store tests run once more in a zone far from UTC, so a test that
// needs local dates works them out with these helpers instead of assuming UTC, and a test that
// needs one zone pins it for its scope.
#pragma once

#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly::testing {

// Sets TZ for the scope and runs tzset(). `move_to` changes TZ alone, as when the zone changes
// while the application runs, so the code under test has to notice it by itself. On the way out
// the previous value is put back first and tzset() runs after it, so the C library follows the
// restored zone, not the test's.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const std::string &zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone &) = delete;
  ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

  void move_to(const std::string &zone);

private:
  std::unique_ptr<ScopedEnv> env_;
};

// The local calendar date ("%Y-%m-%d") of a time in milliseconds since the Unix epoch.
std::string local_date(std::int64_t ms);
// The days from 1970-01-01 to that local date.
std::int64_t local_day_number(std::int64_t ms);
// A local wall-clock time as an instant (the C library's mktime).
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour,
                                                 int minute = 0, int second = 0);

} // namespace tessaly::testing
