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
  constexpr std::int64_t kYearRange = 400LL * 366 * 86400 * 25; // about ten thousand years
  if (seconds > kYearRange || seconds < -kYearRange) return {};
  auto local = local_calendar_time(static_cast<std::time_t>(seconds));
  if (!local) return {};
  static constexpr std::array<const char *, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {}, {:02}:{:02}", local->tm_mday, kMonths[local->tm_mon % 12],
                     local->tm_hour, local->tm_min);
}

} // namespace tessaly
