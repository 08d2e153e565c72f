#include "src/common/local_time.h"

namespace tessaly {

std::optional<std::tm> local_calendar_time(std::time_t seconds) {
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local;
}

} // namespace tessaly
