#include "src/common/local_time.h"

#include <array>
#include <fmt/format.h>

namespace tessaly {

std::optional<std::tm> local_calendar_time(std::time_t seconds) {
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local;
}

std::string format_local_time(std::int64_t ms) {
  // Floor division: the millisecond before the epoch belongs to the second before it.
  std::int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;
  // The calendar the program's dates use runs from year -262144 to year 262143.
  constexpr std::int64_t kFirst = -8'334'632'851'200, kLast = 8'210'298'412'799;
  if (seconds < kFirst || seconds > kLast) return {};
  auto local = local_calendar_time(static_cast<std::time_t>(seconds));
  if (!local) return {};
  static constexpr std::array<const char *, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {}, {:02}:{:02}", local->tm_mday, kMonths[local->tm_mon % 12],
                     local->tm_hour, local->tm_min);
}

} // namespace tessaly
